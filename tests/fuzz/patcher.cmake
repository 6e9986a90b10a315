# The patcher's update list reader: any list a server sends ends in entries or the end,
# never a crash, and never more steps than lines. The logic library is not part of the fuzz
# build, so the reader's sources are compiled in.
orben_fuzz_target(fuzz_update_list ${CMAKE_CURRENT_LIST_DIR}/fuzz_update_list.cpp
    ${CMAKE_SOURCE_DIR}/patcher/UpdateListReader.cpp ${CMAKE_SOURCE_DIR}/patcher/ListEntry.cpp)
target_link_libraries(fuzz_update_list PRIVATE platform)

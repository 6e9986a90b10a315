# The patcher's update list reader: any list a server sends ends in entries or the end,
# never a crash, and never more steps than lines. The logic library is not part of the fuzz
# build, so the reader's sources are compiled in.
orben_fuzz_target(fuzz_update_list ${CMAKE_CURRENT_LIST_DIR}/fuzz_update_list.cpp
    ${CMAKE_SOURCE_DIR}/patcher/list/UpdateListReader.cpp ${CMAKE_SOURCE_DIR}/patcher/list/ListEntry.cpp)
target_link_libraries(fuzz_update_list PRIVATE platform)

# The quick check's record: read whole or not at all, and what reads back writes back alike.
orben_fuzz_target(fuzz_quick_check_record ${CMAKE_CURRENT_LIST_DIR}/fuzz_quick_check_record.cpp
    ${CMAKE_SOURCE_DIR}/patcher/check/QuickCheckRecord.cpp ${CMAKE_SOURCE_DIR}/patcher/check/FileFacts.cpp)
target_link_libraries(fuzz_quick_check_record PRIVATE common)

# zstd frames through the rebuild: the window and output caps hold, a refusal leaves nothing.
orben_fuzz_target(fuzz_delta_rebuild ${CMAKE_CURRENT_LIST_DIR}/fuzz_delta_rebuild.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FuzzScratch.cpp ${CMAKE_SOURCE_DIR}/patcher/delta/DeltaRebuild.cpp)
target_link_libraries(fuzz_delta_rebuild PRIVATE common platform PkgConfig::ZSTD)

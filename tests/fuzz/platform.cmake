# The platform's INI files and registry hive: any file and any names read and write to a
# result, never a crash, and what was written reads back.
orben_fuzz_target(fuzz_ini ${CMAKE_CURRENT_LIST_DIR}/fuzz_ini.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FuzzScratch.cpp)
target_link_libraries(fuzz_ini PRIVATE platform)

orben_fuzz_target(fuzz_registry ${CMAKE_CURRENT_LIST_DIR}/fuzz_registry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FuzzScratch.cpp)
target_link_libraries(fuzz_registry PRIVATE platform)

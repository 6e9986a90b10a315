# The launcher's decoder of login results (message 11) and the record dispatch.
orben_fuzz_target(fuzz_login_result ${CMAKE_CURRENT_LIST_DIR}/fuzz_login_result.cpp)
target_link_libraries(fuzz_login_result PRIVATE session)

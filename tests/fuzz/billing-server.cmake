# The reference billing server's handling of whatever a client sends.
orben_fuzz_target(fuzz_server_request ${CMAKE_CURRENT_LIST_DIR}/fuzz_server_request.cpp)
target_link_libraries(fuzz_server_request PRIVATE billing_server_lib)

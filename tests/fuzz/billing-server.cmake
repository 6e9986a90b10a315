# The reference billing server's handling of whatever a client sends.
orben_fuzz_target(fuzz_server_request ${CMAKE_CURRENT_LIST_DIR}/fuzz_server_request.cpp)
target_link_libraries(fuzz_server_request PRIVATE billing_server_lib)
# What a local account sends the metrics endpoint.
orben_fuzz_target(fuzz_metrics_request ${CMAKE_CURRENT_LIST_DIR}/fuzz_metrics_request.cpp)
target_link_libraries(fuzz_metrics_request PRIVATE billing_server_lib)
# The operator's configuration file and its accounts database connection string.
orben_fuzz_target(fuzz_server_config ${CMAKE_CURRENT_LIST_DIR}/fuzz_server_config.cpp)
target_link_libraries(fuzz_server_config PRIVATE billing_server_lib)
orben_fuzz_target(fuzz_connection_string ${CMAKE_CURRENT_LIST_DIR}/fuzz_connection_string.cpp)
target_link_libraries(fuzz_connection_string PRIVATE billing_server_lib)

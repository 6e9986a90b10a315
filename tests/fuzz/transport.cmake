# Transport parsers fed with arbitrary bytes: the cipher-record decoder, the key-exchange
# messages and the 16-bit record parser.
orben_fuzz_target(fuzz_cipher_record ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_cipher_record.cpp)
target_link_libraries(fuzz_cipher_record PRIVATE transport)
orben_fuzz_target(fuzz_key_exchange ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_key_exchange.cpp)
target_link_libraries(fuzz_key_exchange PRIVATE transport)
orben_fuzz_target(fuzz_frame16 ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_frame16.cpp)
target_link_libraries(fuzz_frame16 PRIVATE transport)

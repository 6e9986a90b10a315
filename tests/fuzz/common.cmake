# The ZIP reader: any file handed to it must end in a result or a CException, never a crash.
orben_fuzz_target(fuzz_zip_reader ${CMAKE_CURRENT_LIST_DIR}/fuzz_zip_reader.cpp)
target_link_libraries(fuzz_zip_reader PRIVATE common)

# Signature files and key lines: always a result, canonical Base64 only, nothing forged verifies.
orben_fuzz_target(fuzz_update_signature ${CMAKE_CURRENT_LIST_DIR}/fuzz_update_signature.cpp)
target_link_libraries(fuzz_update_signature PRIVATE common)

# Signed statements: a text that reads back is the one text of its statement.
orben_fuzz_target(fuzz_signed_statement ${CMAKE_CURRENT_LIST_DIR}/fuzz_signed_statement.cpp)
target_link_libraries(fuzz_signed_statement PRIVATE common)

# The digest files (launcher_md5.dat, update_md5.dat, xml_md5.dat): always a result.
orben_fuzz_target(fuzz_digest_file ${CMAKE_CURRENT_LIST_DIR}/fuzz_digest_file.cpp)
target_link_libraries(fuzz_digest_file PRIVATE common)

# Key certificates and key files: a text that reads back is the one text of its certificate,
# and nothing the fuzzer makes is certified by the root.
orben_fuzz_target(fuzz_key_certificate ${CMAKE_CURRENT_LIST_DIR}/fuzz_key_certificate.cpp)
target_link_libraries(fuzz_key_certificate PRIVATE common)

# The record of accepted editions: always a result, and what is read writes back the same.
orben_fuzz_target(fuzz_accepted_editions ${CMAKE_CURRENT_LIST_DIR}/fuzz_accepted_editions.cpp)
target_link_libraries(fuzz_accepted_editions PRIVATE common)

# The index of deltas: read whole or refused whole, and no delta without a size that caps it.
orben_fuzz_target(fuzz_delta_index ${CMAKE_CURRENT_LIST_DIR}/fuzz_delta_index.cpp)
target_link_libraries(fuzz_delta_index PRIVATE common)

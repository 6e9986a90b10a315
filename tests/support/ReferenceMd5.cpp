#include "tests/support/ReferenceMd5.h"

#include "tests/support/TempDir.h"

#include <openssl/evp.h>

#include <cstdio>

std::string referenceMd5(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::string referenceMd5OfFile(const std::filesystem::path& file) {
    return referenceMd5(readFile(file));
}

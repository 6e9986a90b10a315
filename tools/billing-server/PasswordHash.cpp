/*
 * Makes and checks the text form of salted password hashes. makePasswordHash draws a salt, runs
 * derive and joins the pieces with format; verifyPassword takes such a text apart with parse,
 * derives again with the salt and iteration count found there, and compares the two results. parse
 * is the one gate for stored texts, so verifyPassword, isPasswordHash and passwordHashIterations
 * agree on what counts as a hash. The functions share no state.
 */
#include "tools/billing-server/PasswordHash.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
constexpr int kMaxIterations = 10000000;

struct ParsedHash {
    int iterations = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
};

std::string toHex(const unsigned char* bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

// Empty text and an odd digit count are refused, so success leaves at least one byte in `out`.
// After a bad digit `out` keeps what was decoded before it, so look at the result first.
bool fromHex(std::string_view text, std::vector<unsigned char>& out) {
    if (text.empty() || text.size() % 2 != 0)
        return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int value = 0;
        for (char c : text.substr(i, 2)) {
            // The first digit moves up four bits when the second arrives: "a7" gives 10, then 160
            // | 7 = 167.
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= c - '0';
            else if (c >= 'a' && c <= 'f')
                value |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                value |= c - 'A' + 10;
            else
                return false;
        }
        out.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

bool parse(std::string_view stored, ParsedHash& parsed) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = stored.find(':', start);
        // At the last part `colon` is npos, and the huge count npos - start makes substr take the
        // rest.
        parts.push_back(stored.substr(start, colon - start));
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    // At most eight digits keep the number below 100000000, which fits an int, so the range can
    // wait until after the loop.
    if (parts.size() != 4 || parts[0] != kScheme || parts[1].empty() || parts[1].size() > 8)
        return false;
    int iterations = 0;
    for (char c : parts[1]) {
        if (c < '0' || c > '9')
            return false;
        iterations = iterations * 10 + (c - '0');
    }
    if (iterations < 1 || iterations > kMaxIterations)
        return false;
    parsed.iterations = iterations;
    // The salt may have any length from one byte up, but the hash must have exactly kHashBytes,
    // because verifyPassword compares that many bytes without asking for the size.
    return fromHex(parts[2], parsed.salt) && fromHex(parts[3], parsed.hash) &&
           parsed.hash.size() == kHashBytes;
}

std::vector<unsigned char> derive(std::string_view password, const std::vector<unsigned char>& salt,
                                  int iterations) {
    std::vector<unsigned char> out(kHashBytes);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes,
                          out.data()) != 1)
        throw std::runtime_error("PBKDF2 failed in libcrypto");
    return out;
}

std::vector<unsigned char> randomBytes(int count) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
    if (RAND_bytes(bytes.data(), count) != 1)
        throw std::runtime_error("no random bytes for a password salt");
    return bytes;
}

std::string format(int iterations, const std::vector<unsigned char>& salt,
                   const std::vector<unsigned char>& hash) {
    return std::string(kScheme) + ":" + std::to_string(iterations) + ":" +
           toHex(salt.data(), salt.size()) + ":" + toHex(hash.data(), hash.size());
}

// Holds the makers to the range that parse accepts; a hash written outside it could not be
// verified later.
void checkIterations(int iterations) {
    if (iterations < 1 || iterations > kMaxIterations)
        throw std::invalid_argument("iteration count must lie between 1 and 10000000");
}

} // namespace

std::string makePasswordHash(std::string_view password, int iterations) {
    checkIterations(iterations);
    const std::vector<unsigned char> salt = randomBytes(kSaltBytes);
    return format(iterations, salt, derive(password, salt, iterations));
}

// Nothing is derived here: the cost falls on verifyPassword, which finds a well-formed text and
// runs all its iterations.
std::string makeDummyPasswordHash(int iterations) {
    checkIterations(iterations);
    return format(iterations, randomBytes(kSaltBytes), randomBytes(kHashBytes));
}

int passwordHashIterations(std::string_view stored) {
    ParsedHash parsed;
    return parse(stored, parsed) ? parsed.iterations : 0;
}

bool verifyPassword(std::string_view password, std::string_view stored) {
    ParsedHash parsed;
    if (!parse(stored, parsed))
        return false;
    const std::vector<unsigned char> hash = derive(password, parsed.salt, parsed.iterations);
    // The time CRYPTO_memcmp takes does not depend on where the first difference lies, as that of
    // memcmp may.
    return CRYPTO_memcmp(hash.data(), parsed.hash.data(), kHashBytes) == 0;
}

bool isPasswordHash(std::string_view stored) {
    ParsedHash parsed;
    return parse(stored, parsed);
}

/*
 * Checks a Diffie-Hellman group given as hexadecimal text once, when it is built, then runs single
 * exchanges over it. An Exchange draws a secret exponent, publishes the generator raised to it
 * modulo the prime, and later combines the same exponent with the client's value to get key bytes.
 * It keeps a reference to its group and reads the prime from it in deriveKey, so the group must
 * outlive it. The big numbers are raw OpenSSL pointers, freed by hand on success and failure.
 */
#include "tools/billing-server/KeyExchangeGroup.h"

#include <stdexcept>

namespace {

constexpr int kPrimeBits = 1024;
constexpr int kSecretBits = 256;

// BN_bn2hex allocates its text, so it is copied and then released with OpenSSL's own free.
std::string toHex(const BIGNUM* value) {
    char* text = BN_bn2hex(value);
    if (!text)
        throw std::runtime_error("BN_bn2hex failed");
    std::string out(text);
    OPENSSL_free(text);
    return out;
}

// BN_hex2bn returns how many characters it used, so comparing that with the length refuses
// trailing junk: "12G4" uses 2 of 4 and gives null. The caller owns the result.
BIGNUM* fromHex(const std::string& text) {
    BIGNUM* value = nullptr;
    if (text.empty() || BN_hex2bn(&value, text.c_str()) != static_cast<int>(text.size())) {
        BN_free(value);
        return nullptr;
    }
    return value;
}

struct BnCtx {
    BN_CTX* ctx = BN_CTX_new();
    ~BnCtx() { BN_CTX_free(ctx); }
};

} // namespace

KeyExchangeGroup::KeyExchangeGroup(const std::string& generatorHex, const std::string& primeHex) {
    m_generator = fromHex(generatorHex);
    m_prime = fromHex(primeHex);
    m_primeMinusOne = BN_new();
    BnCtx bn;
    BIGNUM* half = BN_new();
    // The && chain stops at the first null pointer, so no later call is handed one. For an odd
    // prime P, half becomes (P-1)/2.
    const bool parsed = m_generator && m_prime && m_primeMinusOne && half && bn.ctx &&
                        BN_sub(m_primeMinusOne, m_prime, BN_value_one()) &&
                        BN_rshift1(half, m_primeMinusOne);
    // A safe prime needs (P-1)/2 to be prime too: 23 would pass that test because 11 is prime,
    // while 13 would fail because of 6.
    const bool safePrime = parsed && BN_num_bits(m_prime) == kPrimeBits &&
                           BN_check_prime(m_prime, bn.ctx, nullptr) == 1 &&
                           BN_check_prime(half, bn.ctx, nullptr) == 1;
    BN_free(half);
    const bool generatorOk = safePrime && BN_cmp(m_generator, BN_value_one()) > 0 &&
                             BN_cmp(m_generator, m_primeMinusOne) < 0;
    // A constructor that throws gets no destructor call, so the numbers are freed here; BN_free
    // accepts null.
    if (!generatorOk) {
        BN_free(m_generator);
        BN_free(m_prime);
        BN_free(m_primeMinusOne);
        throw std::runtime_error(!parsed      ? "generator or prime is not hexadecimal"
                                 : !safePrime ? "prime is not a 1024-bit safe prime"
                                              : "generator must lie between 2 and prime - 2");
    }
    m_generatorText = toHex(m_generator);
    m_primeText = toHex(m_prime);
}

KeyExchangeGroup::~KeyExchangeGroup() {
    BN_free(m_generator);
    BN_free(m_prime);
    BN_free(m_primeMinusOne);
}

KeyExchangeGroup::Exchange::Exchange(const KeyExchangeGroup& group)
    : m_group(group), m_secret(BN_secure_new()) {
    BnCtx bn;
    BIGNUM* publicValue = BN_new();
    // BN_RAND_TOP_ONE sets the highest bit, so the exponent is exactly 256 bits long.
    const bool ok = m_secret && publicValue && bn.ctx &&
                    BN_priv_rand(m_secret, kSecretBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) &&
                    BN_mod_exp(publicValue, group.m_generator, m_secret, group.m_prime, bn.ctx);
    if (ok)
        m_publicText = toHex(publicValue);
    BN_free(publicValue);
    if (!ok) {
        BN_clear_free(m_secret);
        throw std::runtime_error("cannot compute the key-exchange value");
    }
}

KeyExchangeGroup::Exchange::~Exchange() {
    BN_clear_free(m_secret);
}

bool KeyExchangeGroup::Exchange::deriveKey(const std::string& clientHex, std::size_t keyLength,
                                           std::vector<std::uint8_t>& key) const {
    BIGNUM* clientValue = fromHex(clientHex);
    if (!clientValue)
        return false;
    BnCtx bn;
    BIGNUM* shared = BN_secure_new();
    // The values 0, 1 and P-1 have powers that stay within 0, 1 and P-1, so the shared secret
    // would be predictable.
    const bool inRange =
        BN_cmp(clientValue, BN_value_one()) > 0 && BN_cmp(clientValue, m_group.m_primeMinusOne) < 0;
    const bool ok = inRange && shared && bn.ctx &&
                    BN_mod_exp(shared, clientValue, m_secret, m_group.m_prime, bn.ctx);
    if (ok) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(shared)));
        BN_bn2bin(shared, bytes.data());
        // A secret shorter than the key leaves zeros at the end: with keyLength 16 and 14 secret
        // bytes, the last two stay 0. On failure the caller's key is not touched.
        key.assign(keyLength, 0);
        for (std::size_t i = 0; i < keyLength && i < bytes.size(); ++i)
            key[i] = bytes[i];
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    BN_free(clientValue);
    BN_clear_free(shared);
    return ok;
}

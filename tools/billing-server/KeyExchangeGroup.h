#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bn.h>

// The server's side of the Diffie-Hellman key exchange over a fixed group (G, P).
class KeyExchangeGroup {
public:
    // Throws std::runtime_error when P is not a 1024-bit safe prime or G is not in [2, P-2].
    KeyExchangeGroup(const std::string& generatorHex, const std::string& primeHex);
    ~KeyExchangeGroup();
    KeyExchangeGroup(const KeyExchangeGroup&) = delete;
    KeyExchangeGroup& operator=(const KeyExchangeGroup&) = delete;

    // The texts as sent to clients (upper-case hexadecimal).
    const std::string& generatorText() const { return m_generatorText; }
    const std::string& primeText() const { return m_primeText; }

    // One exchange: a fresh secret exponent and its public value.
    class Exchange {
    public:
        explicit Exchange(const KeyExchangeGroup& group);
        ~Exchange();
        Exchange(const Exchange&) = delete;
        Exchange& operator=(const Exchange&) = delete;

        const std::string& publicText() const { return m_publicText; }

        // Derives `keyLength` key bytes from the client's public value (hexadecimal text):
        // the leading bytes of the shared secret, leading zero bytes dropped, the way the
        // client derives them. False when the text is not hexadecimal or the value lies
        // outside [2, P-2], which a genuine client never sends.
        bool deriveKey(const std::string& clientHex, std::size_t keyLength,
                       std::vector<std::uint8_t>& key) const;

    private:
        const KeyExchangeGroup& m_group;
        BIGNUM* m_secret;
        std::string m_publicText;
    };

private:
    BIGNUM* m_generator = nullptr;
    BIGNUM* m_prime = nullptr;
    BIGNUM* m_primeMinusOne = nullptr;
    std::string m_generatorText;
    std::string m_primeText;
};

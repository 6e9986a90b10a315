// Drives the billing server's client session with arbitrary input: raw bytes from the first
// one on, raw bytes after a genuine key exchange, or billing messages inside properly
// enciphered records (so that the request handling itself is reached).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bn.h>

#include "launcher/transport/tp_blowfish.h"
#include "launcher/transport/tp_keyex.h"
#include "tools/billing-server/ClientSession.h"
#include "tools/billing-server/PasswordHash.h"

namespace {

// Builds the accounts and key-exchange group once. The context points at the accounts member
// itself, so a Fixture must not be moved after construction and has to outlive every session made
// from its context.
struct Fixture {
    AccountStore accounts;
    std::unique_ptr<KeyExchangeGroup> group;
    ServerContext context;

    Fixture() {
        const std::string hash = makePasswordHash("secret", 1);
        // All five accounts share one password hash and differ in behaviour or result, so the name
        // in a login selects which configured answer is exercised.
        std::string text = "[alice]\npassword = " + hash + "\ntoken = tok\nbilling = 5\n" +
                           "gameid = Hero 0\ngameid = Mage -4\n";
        text += "[silent]\npassword = " + hash + "\nbehaviour = silent\n";
        text += "[closer]\npassword = " + hash + "\nbehaviour = close\n";
        text += "[broken]\npassword = " + hash + "\nbehaviour = malformed\n";
        text += "[refused]\npassword = " + hash + "\nresult = -12\n";
        accounts = AccountStore::parse(text, "fuzz");
        BIGNUM* prime = BN_get_rfc2409_prime_1024(nullptr);
        // Both OpenSSL allocations belong to this constructor: the text goes back through
        // OPENSSL_free and the number through BN_free, once the group is built.
        char* hex = BN_bn2hex(prime);
        group = std::make_unique<KeyExchangeGroup>("2", hex);
        OPENSSL_free(hex);
        BN_free(prime);
        context.group = group.get();
        context.accounts = &accounts;
    }
};

Fixture& fixture() {
    // Never deleted, so the pointers in the context stay valid for the whole process.
    static Fixture* instance = new Fixture();
    return *instance;
}

// Runs the client side of the key exchange against the session; fills the client's cipher.
bool exchangeKeys(ClientSession& session, tp_blowfish& cipher) {
    char hello[TP_KEYEX_HELLO_SIZE];
    tp_keyex_build_client_hello(hello, sizeof hello, 8);
    if (!session.receive(reinterpret_cast<const std::uint8_t*>(hello), sizeof hello))
        std::abort();
    std::string& out = session.output();
    tp_keyex_server_hello parsed{};
    if (tp_keyex_parse_server_hello(out.data(), static_cast<int>(out.size()), &parsed) <= 0)
        std::abort();
    // The fields come as pointer and length. Copying them before the output is cleared keeps them
    // usable and gives c_str() its terminating null.
    const std::string g(parsed.g, static_cast<std::size_t>(parsed.gLen));
    const std::string p(parsed.p, static_cast<std::size_t>(parsed.pLen));
    const std::string y(parsed.y, static_cast<std::size_t>(parsed.yLen));
    out.clear();
    char secret[64], x[1024], shared[1024], value[1100];
    keyex_make_secret(secret, sizeof secret);
    // Diffie-Hellman: x is g^secret mod p, shared is y^secret mod p. In small decimal numbers, p =
    // 23, g = 5 and secret 6 give x = 8; a y of 19 gives shared = 2, which the other side also
    // gets from x.
    keyex_modexp_hex(g.c_str(), p.c_str(), secret, x, sizeof x);
    keyex_modexp_hex(y.c_str(), p.c_str(), secret, shared, sizeof shared);
    unsigned char key[8] = {};
    tp_keyex_key_from_secret(shared, key, sizeof key);
    tp_blowfish_init(&cipher, key, sizeof key);
    const int n = tp_keyex_build_client_value(value, sizeof value, x);
    return session.receive(reinterpret_cast<const std::uint8_t*>(value),
                           static_cast<std::size_t>(n));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 70000)
        return 0;
    Fixture& f = fixture();
    ClientSession session(f.context);
    // The first byte only picks the mode, so 7 gives mode 1, and is then dropped; what remains may
    // be empty.
    const int mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 0) {
        // Raw bytes in uneven pieces, as a socket would hand them over.
        std::size_t at = 0;
        while (at < size) {
            // The byte at the start of a piece also sets its length, 1 to 64: 131 gives 4. The
            // last piece is cut to what is left.
            const std::size_t piece = 1 + (data[at] % 64);
            const std::size_t n = std::min(piece, size - at);
            if (!session.receive(data + at, n))
                break;
            at += n;
        }
        return 0;
    }
    tp_blowfish cipher{};
    // The exchange does not depend on the input, so failing here is a fault and not a refusal.
    if (!exchangeKeys(session, cipher) || !session.established())
        std::abort();
    if (mode == 2) {
        session.receive(data, size);
        return 0;
    }
    // Mode 1: the input is a list of messages, each behind a one-byte length.
    std::string plain;
    std::size_t at = 0;
    while (at < size) {
        // The length is capped by the bytes behind it, and the capped value is written as two
        // bytes, high first. Input 03 41 42 becomes 00 02 41 42.
        const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
        plain += static_cast<char>(n >> 8);
        plain += static_cast<char>(n & 0xFF);
        plain.append(reinterpret_cast<const char*>(data + at + 1), n);
        at += 1 + n;
    }
    std::vector<char> record(TP_BF_MAX_RECORD);
    // Capping the payload may cut the last message short, so the session can also meet a length
    // that runs past the record.
    const int length = tp_bf_record_encode(
        &cipher, plain.data(),
        static_cast<int>(std::min<std::size_t>(plain.size(), TP_BF_MAX_PAYLOAD)), record.data(),
        static_cast<int>(record.size()));
    // The session may refuse the record, so its answer is not checked.
    if (length > 0)
        session.receive(reinterpret_cast<const std::uint8_t*>(record.data()),
                        static_cast<std::size_t>(length));
    return 0;
}

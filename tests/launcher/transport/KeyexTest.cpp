/*
 * Pins down the byte layout, size limits and number forms of the key exchange behind the encrypted
 * transport. The server hello is compared with bytes assembled here by hand, so a mistake shared
 * by the library's builder and parser would still show. A parser answers with the bytes it
 * consumed, 0 while the message is incomplete, or an error code. The number tests follow a secret
 * to its public value and on to key bytes, ending with two parties that must reach the same key.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/transport/tp.h"

namespace {

// Writes the low 32 bits, most significant byte first: 17 becomes 00 00 00 11. The 64-bit
// parameter takes both an unsigned status and the -1 used below as a length.
std::string be32(std::int64_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    }
    return out;
}

// Each text follows its own length, without a terminator. The four words take 16 bytes, so "2",
// "17" and "0B" give 16 + 1 + 2 + 2 = 21.
std::string serverHello(std::uint32_t status, const std::string& g, const std::string& p,
                        const std::string& y) {
    return be32(status) + be32(static_cast<std::int64_t>(g.size())) + g +
           be32(static_cast<std::int64_t>(p.size())) + p +
           be32(static_cast<std::int64_t>(y.size())) + y;
}

TEST(KeyexMessages, ServerHelloCompletesOnlyWithItsLastByte) {
    const std::string wire = serverHello(0, "2", "17", "0B");
    std::string built(64, '\0');
    ASSERT_EQ(tp_keyex_build_server_hello(built.data(), 64, 0, "2", "17", "0B"),
              static_cast<int>(wire.size()));
    EXPECT_EQ(built.substr(0, wire.size()), wire);

    tp_keyex_server_hello hello{};
    // Each proper prefix, from 0 to 20 bytes, must give 0, so a receiver can call the parser again
    // as bytes trickle in.
    for (size_t n = 0; n < wire.size(); ++n) {
        ASSERT_EQ(tp_keyex_parse_server_hello(wire.data(), static_cast<int>(n), &hello), 0) << n;
    }
    ASSERT_EQ(tp_keyex_parse_server_hello(wire.data(), static_cast<int>(wire.size()), &hello),
              static_cast<int>(wire.size()));
    EXPECT_EQ(std::string(hello.p, static_cast<size_t>(hello.pLen)), "17");
    EXPECT_EQ(std::string(hello.y, static_cast<size_t>(hello.yLen)), "0B");
}

TEST(KeyexMessages, ServerHelloLimits) {
    tp_keyex_server_hello hello{};
    struct Case {
        std::string wire;
        int result;
    };
    const std::string p1022(1022, 'F');
    // g may have 62 characters and p 1022; one more is refused. A length of -1 arrives as
    // 0xFFFFFFFF and must fail at once, since a result of 0 would mean waiting for more bytes.
    const Case cases[] = {
        {serverHello(4, "2", "17", "1"), TP_EPROTO},
        {serverHello(0, std::string(63, '2'), "17", "1"), TP_EFULL},
        {serverHello(0, std::string(62, '2'), "17", "1"), 16 + 62 + 2 + 1},
        {serverHello(0, "2", p1022, "1"), 16 + 1 + 1022 + 1},
        {serverHello(0, "2", std::string(1023, 'F'), "1"), TP_EFULL},
        {serverHello(0, "2", "17", std::string(1023, '1')), TP_EFULL},
        {be32(0) + be32(-1) + std::string(8, '\0'), TP_EFULL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            tp_keyex_parse_server_hello(c.wire.data(), static_cast<int>(c.wire.size()), &hello),
            c.result);
    }
}

TEST(KeyexMessages, ClientHelloAndValueRoundTrip) {
    char buf[64];
    ASSERT_EQ(tp_keyex_build_client_hello(buf, sizeof buf, 8), 8);
    EXPECT_EQ(std::string(buf, 8), be32(1) + be32(8));
    std::uint32_t version = 0;
    std::uint32_t keyLen = 0;
    EXPECT_EQ(tp_keyex_parse_client_hello(buf, 7, &version, &keyLen), 0);
    EXPECT_EQ(tp_keyex_parse_client_hello(buf, 8, &version, &keyLen), 8);
    EXPECT_EQ(keyLen, 8u);

    const int n = tp_keyex_build_client_value(buf, sizeof buf, "ABCDEF");
    ASSERT_EQ(n, 10);
    char x[16];
    EXPECT_EQ(tp_keyex_parse_client_value(buf, n - 1, x, sizeof x), 0);
    EXPECT_EQ(tp_keyex_parse_client_value(buf, n, x, sizeof x), 10);
    EXPECT_STREQ(x, "ABCDEF");
    // Six characters and the terminator need seven bytes.
    EXPECT_EQ(tp_keyex_parse_client_value(buf, n, x, 6), TP_EFULL);
}

TEST(KeyexNumbers, ModExpAndSecretHaveTheExpectedForm) {
    char out[64];
    ASSERT_EQ(keyex_modexp_hex("4", "1D", "d", out, sizeof out), 0); // 4^13 mod 29 = 22
    EXPECT_STREQ(out, "16");
    // Upper case, whole bytes: 2^64 mod (2^80 - 1).
    ASSERT_EQ(keyex_modexp_hex("2", "ffffffffffffffffffff", "40", out, sizeof out), 0);
    EXPECT_STREQ(out, "010000000000000000");
    EXPECT_EQ(keyex_modexp_hex("2", "", "3", out, sizeof out), TP_EINVAL);
    EXPECT_EQ(keyex_modexp_hex("2", "0", "3", out, sizeof out), TP_EINVAL);
    char truncated[3];
    // 0xFFFF is below the modulus 0x10001 and stays FFFF. Three bytes hold two digits and the
    // terminator, yet the call returns 0, so a caller has to size the buffer for the full number.
    ASSERT_EQ(keyex_modexp_hex("FFFF", "10001", "1", truncated, sizeof truncated), 0);
    EXPECT_STREQ(truncated, "FF");

    char secret[64];
    ASSERT_EQ(keyex_make_secret(secret, sizeof secret), 0);
    EXPECT_EQ(std::strlen(secret), 40u);
    EXPECT_EQ(std::strspn(secret, "0123456789abcdef"), 40u);
    char other[64];
    keyex_make_secret(other, sizeof other);
    EXPECT_STRNE(secret, other);
    EXPECT_EQ(keyex_make_secret(secret, 40), TP_ETOOSMALL);
}

TEST(KeyexNumbers, KeyFromSecretText) {
    struct Case {
        const char* text;
        int written;
        std::string key; // 8 bytes, starting from all 0xAA
    };
    // Digits pair up into bytes, and text beyond the eighth byte is ignored. A leading 0x is
    // skipped, an odd last digit fills the upper half (abc gives AB C0), and a character that is
    // no hexadecimal digit counts as zero (zz1g gives 00 10). A single digit writes nothing. The
    // 0xAA fill shows which bytes were left alone.
    const Case cases[] = {
        {"0123456789ABCDEF0011", 8, "\x01\x23\x45\x67\x89\xAB\xCD\xEF"},
        {"0x0102", 2, std::string("\x01\x02\xAA\xAA\xAA\xAA\xAA\xAA", 8)},
        {"abc", 2, std::string("\xAB\xC0\xAA\xAA\xAA\xAA\xAA\xAA", 8)},
        {"zz1g", 2, std::string("\x00\x10\xAA\xAA\xAA\xAA\xAA\xAA", 8)},
        {"7", 0, std::string(8, '\xAA')},
        {"0x7", 0, std::string(8, '\xAA')},
    };
    for (const Case& c : cases) {
        unsigned char key[8];
        std::memset(key, 0xAA, sizeof key);
        EXPECT_EQ(tp_keyex_key_from_secret(c.text, key, 8), c.written) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 8), c.key) << c.text;
    }
}

TEST(KeyexNumbers, BothEndsDeriveTheSameKey) {
    char clientSecret[64];
    char serverSecret[64];
    char clientPublic[1100];
    char serverPublic[1100];
    ASSERT_EQ(keyex_make_secret(clientSecret, sizeof clientSecret), 0);
    ASSERT_EQ(keyex_make_secret(serverSecret, sizeof serverSecret), 0);
    ASSERT_EQ(keyex_modexp_hex(TP_KEYEX_DEFAULT_G, TP_KEYEX_DEFAULT_P, clientSecret, clientPublic,
                               sizeof clientPublic),
              0);
    ASSERT_EQ(keyex_modexp_hex(TP_KEYEX_DEFAULT_G, TP_KEYEX_DEFAULT_P, serverSecret, serverPublic,
                               sizeof serverPublic),
              0);
    EXPECT_EQ(std::strlen(TP_KEYEX_DEFAULT_P), 256u);
    unsigned char clientKey[8] = {};
    unsigned char serverKey[8] = {};
    // Each side raises the other's public value to its own secret; g^(ab) and g^(ba) are equal
    // modulo p.
    EXPECT_EQ(tp_keyex_shared_key(serverPublic, TP_KEYEX_DEFAULT_P, clientSecret, clientKey, 8), 8);
    EXPECT_EQ(tp_keyex_shared_key(clientPublic, TP_KEYEX_DEFAULT_P, serverSecret, serverKey, 8), 8);
    EXPECT_EQ(std::memcmp(clientKey, serverKey, 8), 0);
}

} // namespace

// OpenSSL's Blowfish serves only as an independent reference here; its API is deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <gtest/gtest.h>

#include <openssl/blowfish.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>

#include "launcher/transport/tp.h"

namespace {

// Asks for n random bytes and returns them in a string, so zero bytes inside are kept and the
// length stays with the data.
std::string randomBytes(int n) {
    std::string out(static_cast<size_t>(n), '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n);
    return out;
}

// Our blocks take each 32-bit half least significant byte first; OpenSSL reads them most
// significant first. Reversing each 4-byte half maps one convention onto the other.
void swapHalves(unsigned char* block) {
    // The bytes 01 02 03 04 become 04 03 02 01. Applying the function twice restores the block, so
    // it serves for both directions.
    std::swap(block[0], block[3]);
    std::swap(block[1], block[2]);
    std::swap(block[4], block[7]);
    std::swap(block[5], block[6]);
}

TEST(Blowfish, MatchesOpenSslOnRandomKeysAndBlocks) {
    for (int round = 0; round < 200; ++round) {
        // Walks through the allowed key lengths one by one and starts again after the longest.
        // With bounds of 4 and 56 there are 53 lengths, so 200 rounds try each at least three
        // times.
        const int keyLen = TP_BF_MIN_KEY + round % (TP_BF_MAX_KEY - TP_BF_MIN_KEY + 1);
        const std::string key = randomBytes(keyLen);
        const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
        BF_KEY reference;
        BF_set_key(&reference, keyLen, keyBytes);
        tp_blowfish ours;
        ASSERT_EQ(tp_blowfish_init(&ours, keyBytes, keyLen), 0);

        const std::string plain = randomBytes(8);
        unsigned char expected[8];
        std::memcpy(expected, plain.data(), 8);
        // The reference needs the block in its own byte order before encryption, and its result
        // has to be turned back before it can be compared with ours.
        swapHalves(expected);
        BF_ecb_encrypt(expected, expected, &reference, BF_ENCRYPT);
        swapHalves(expected);

        unsigned char block[8];
        std::memcpy(block, plain.data(), 8);
        tp_blowfish_encrypt_ecb(&ours, block, 8);
        ASSERT_EQ(std::memcmp(block, expected, 8), 0) << "key length " << keyLen;
        // Decrypts the same buffer in place, so block must now hold the plain bytes again.
        tp_blowfish_decrypt_ecb(&ours, block, 8);
        ASSERT_EQ(std::memcmp(block, plain.data(), 8), 0);
    }
}

TEST(Blowfish, RefusesKeyLengthsOutsideFourToFiftySix) {
    const unsigned char key[64] = {};
    tp_blowfish bf;
    // The first two lengths lie one step outside the limits and the next two exactly on them,
    // which catches a comparison that is off by one.
    EXPECT_EQ(tp_blowfish_init(&bf, key, 3), TP_EKEYLEN);
    EXPECT_EQ(tp_blowfish_init(&bf, key, 57), TP_EKEYLEN);
    EXPECT_EQ(tp_blowfish_init(&bf, key, 4), 0);
    EXPECT_EQ(tp_blowfish_init(&bf, key, 56), 0);
}

// Gives each record test a cipher state set up with the same fixed 8-byte key, used for both
// encoding and decoding.
class CipherRecord : public ::testing::Test {
protected:
    void SetUp() override {
        const unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        tp_blowfish_init(&bf, key, 8);
    }
    tp_blowfish bf{};
};

// Padding is added even when the payload already fills its blocks: 7 bytes grow to 8, but 8 bytes
// grow to 16. For each size the test checks the record length, a buffer one byte short, a record
// cut short, and the way back.
TEST_F(CipherRecord, PadsEveryPayloadByOneToEightBytes) {
    struct Case {
        int n;
        int padded;
    };
    for (const Case c : {Case{0, 8}, Case{7, 8}, Case{8, 16}, Case{16, 24},
                         Case{TP_BF_MAX_PAYLOAD, TP_BF_MAX_PADDED}}) {
        const std::string plain = randomBytes(c.n);
        std::string wire(TP_BF_MAX_RECORD, '\0');
        const int size =
            tp_bf_record_encode(&bf, plain.data(), c.n, wire.data(), static_cast<int>(wire.size()));
        // A record is an 8-byte header plus the padded body, so a 7-byte payload takes 16 bytes
        // and an 8-byte payload takes 24.
        ASSERT_EQ(size, c.padded + 8) << c.n;
        EXPECT_EQ(tp_bf_record_encode(&bf, plain.data(), c.n, wire.data(), size - 1), TP_ETOOSMALL);

        std::string back(static_cast<size_t>(c.n), '\0');
        int n = -1;
        // A record that lacks its last byte gives 0, which means wait for more input and is not an
        // error.
        EXPECT_EQ(tp_bf_record_decode(&bf, wire.data(), size - 1, back.data(), c.n, &n), 0);
        // The return value is the number of raw bytes consumed, header and padding included, while
        // n receives the payload length.
        EXPECT_EQ(tp_bf_record_decode(&bf, wire.data(), size, back.data(), c.n, &n), size);
        EXPECT_EQ(n, c.n);
        EXPECT_EQ(back, plain);
        // An empty payload is left out, because its capacity would be -1.
        if (c.n > 0) {
            EXPECT_EQ(tp_bf_record_decode(&bf, wire.data(), size, back.data(), c.n - 1, &n),
                      TP_ETOOSMALL);
        }
    }
    // The buffer is larger than the largest record, so the refusal below comes from the payload
    // limit and not from lack of room.
    std::string wire(TP_BF_MAX_RECORD + 8, '\0');
    const std::string tooBig(TP_BF_MAX_PAYLOAD + 1, 'x');
    EXPECT_EQ(tp_bf_record_encode(&bf, tooBig.data(), TP_BF_MAX_PAYLOAD + 1, wire.data(),
                                  static_cast<int>(wire.size())),
              TP_ETOOLONG);
}

TEST_F(CipherRecord, HeaderChecksFollowTheirOrder) {
    // Builds a raw record with both lengths most significant byte first and a body of zero bytes.
    // A padded length of 12 becomes 00 00 00 0C, and -8 becomes FF FF FF F8.
    auto header = [](std::int64_t padded, std::int64_t n, int bodyBytes) {
        std::string out(8 + static_cast<size_t>(bodyBytes), '\0');
        for (int i = 0; i < 4; ++i) {
            out[static_cast<size_t>(i)] = static_cast<char>(padded >> (24 - 8 * i));
            out[static_cast<size_t>(4 + i)] = static_cast<char>(n >> (24 - 8 * i));
        }
        return out;
    };
    struct Case {
        std::string wire;
        int result;
    };
    // Seven bytes are less than a header, so peek waits. A negative or too large padded length is
    // refused without a body. A length that is not a multiple of 8 is reported only once the body
    // is there, and then a payload length of 9 in 8 padded bytes, or -1, is refused.
    const Case cases[] = {
        {std::string(7, '\0'), 0},
        {header(-8, 0, 0), TP_EPROTOARG},
        {header(32768, 0, 0), TP_EFULL},
        {header(12, 0, 11), 0}, // waits for the whole body first
        {header(12, 0, 12), TP_EODDBYTES},
        {header(8, 9, 8), TP_EPROTOTOOLONG},
        {header(8, -1, 8), TP_EPROTOTOOLONG},
        {header(8, 0, 8), 16},
    };
    for (const Case& c : cases) {
        int n = -1;
        EXPECT_EQ(tp_bf_record_peek(c.wire.data(), static_cast<int>(c.wire.size()), &n), c.result);
    }
    // A record of no payload decodes to nothing and is consumed.
    int n = -1;
    // An array needs at least one element, but the capacity passed to the decoder is 0.
    char none[1];
    const std::string empty = header(8, 0, 8);
    EXPECT_EQ(tp_bf_record_decode(&bf, empty.data(), 16, none, 0, &n), 16);
    EXPECT_EQ(n, 0);
}

} // namespace

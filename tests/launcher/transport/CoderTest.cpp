/*
 * Drives a connection's encoder and decoder by hand, with the loopback peer there only to make the
 * connection possible. Plain bytes go into wb, the encoder moves them as records into ewb, the
 * test copies those into erb, and the decoder puts the plain bytes into rb. Keys are set directly
 * with keyex_set_keys instead of being negotiated. On an encrypted connection the queued client
 * hello must be removed from ewb before a round trip, or the decoder would receive it as a record.
 */
#include <cstring>

#include "tests/launcher/transport/TransportFixture.h"

namespace {

using CoderTest = TransportTest;

// Runs a connection's own encoder, then hands its output back to its own decoder: both
// directions share one key, so the plain bytes must come back unchanged.
std::string roundTrip(tp_conn_rec* c, const std::string& plain) {
    EXPECT_EQ(tp__iobuf_append(&c->wb, plain.data(), static_cast<int>(plain.size())), 0);
    // One encoder call may take only part of wb, as the compression test shows, so it is called
    // until nothing is left.
    while (tp__iobuf_used(&c->wb) > 0) {
        EXPECT_EQ(c->encoder(c), 0);
    }
    // All the records are handed over at once, so erb must have room for the whole encoded text.
    EXPECT_EQ(tp__iobuf_append(&c->erb, tp__iobuf_front(&c->ewb), tp__iobuf_used(&c->ewb)), 0);
    tp__iobuf_consume(&c->ewb, tp__iobuf_used(&c->ewb));
    while (tp__iobuf_used(&c->erb) > 0) {
        EXPECT_EQ(c->decoder(c), 0);
    }
    std::string out(tp__iobuf_front(&c->rb), static_cast<size_t>(tp__iobuf_used(&c->rb)));
    // Leaves rb empty, so the next round trip on this connection returns only its own bytes.
    tp__iobuf_consume(&c->rb, tp__iobuf_used(&c->rb));
    return out;
}

TEST_F(CoderTest, EveryCipherRoundTripsThroughItsRecords) {
    struct Case {
        int flags;
        int keyLen;
        int overhead; // raw bytes for a 100-byte payload
    };
    // With flags 1, 100 bytes are padded to 104 and get an 8-byte header, which makes 112. With
    // flags 2 the record is 120 bytes, and without a cipher the bytes pass unchanged.
    for (const Case& c : {Case{1, 8, 112 - 100}, Case{1, 56, 112 - 100}, Case{2, 16, 120 - 100},
                          Case{2, 32, 120 - 100}, Case{0, 0, 0}}) {
        tcpcontext* ctx = makeContext(c.flags, c.keyLen, 1, 32768, 32768);
        ASSERT_NE(ctx, nullptr);
        LoopbackPeer peer;
        const conn_t ct = connect(ctx, peer);
        keyex_set_keys(ct.c, "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF");
        const std::string hundred(100, 'h');
        ASSERT_EQ(tp__iobuf_append(&ct.c->wb, hundred.data(), 100), 0);
        ASSERT_EQ(ct.c->encoder(ct.c), 0);
        // An encrypted connection still holds its queued client hello.
        EXPECT_EQ(tp__iobuf_used(&ct.c->ewb), 100 + c.overhead + (c.flags ? 8 : 0)) << c.flags;
        // Drops both the hello and the test record, so the round trips below start from an empty
        // buffer.
        tp__iobuf_consume(&ct.c->ewb, tp__iobuf_used(&ct.c->ewb));

        std::string plain(20000, '\0');
        for (size_t i = 0; i < plain.size(); ++i) {
            // 31 is odd, so any 256 bytes in a row hold each byte value once.
            plain[i] = static_cast<char>(i * 31 + 7);
        }
        EXPECT_EQ(roundTrip(ct.c, plain), plain) << c.flags;
        // A second trip over the same connection shows that the cipher state still matches after
        // many records.
        EXPECT_EQ(roundTrip(ct.c, "x"), "x") << c.flags;
        tp_tcpcontext_cleanup(ctx);
    }
}

TEST_F(CoderTest, CompressedRecordsRoundTripAndShrinkRepetitiveData) {
    // Compression is refused for two reasons here: 4096-byte buffers are too small for it, and a
    // context without a cipher does not support it.
    tcpcontext* small = makeContext(1, 8, 1, 4096, 4096);
    EXPECT_EQ(tp_tcpcontext_set_compression(small, 1), TP_ETOOSMALL);
    tcpcontext* plainCtx = makeContext(0, 0, 1);
    EXPECT_EQ(tp_tcpcontext_set_compression(plainCtx, 1), TP_ENOTSUPP);
    tp_tcpcontext_cleanup(small);
    tp_tcpcontext_cleanup(plainCtx);

    tcpcontext* ctx = makeContext(1, 8);
    ASSERT_EQ(tp_tcpcontext_set_compression(ctx, 1), 0);
    LoopbackPeer peer;
    const conn_t ct = connect(ctx, peer);
    keyex_set_keys(ct.c, "0x0123456789ABCDEF");
    tp__iobuf_consume(&ct.c->ewb, tp__iobuf_used(&ct.c->ewb));

    const std::string repetitive(20000, 'r');
    ASSERT_EQ(tp__iobuf_append(&ct.c->wb, repetitive.data(), 20000), 0);
    ASSERT_EQ(ct.c->encoder(ct.c), 0);
    // One call takes exactly one chunk from wb and leaves the rest for later calls.
    EXPECT_EQ(tp__iobuf_used(&ct.c->wb), 20000 - TP__COMPRESS_CHUNK);
    EXPECT_LT(tp__iobuf_used(&ct.c->ewb), 200);
    // The rest is dropped, so only the single encoded chunk is decoded and compared.
    tp__iobuf_consume(&ct.c->wb, tp__iobuf_used(&ct.c->wb));
    tp__iobuf_append(&ct.c->erb, tp__iobuf_front(&ct.c->ewb), tp__iobuf_used(&ct.c->ewb));
    tp__iobuf_consume(&ct.c->ewb, tp__iobuf_used(&ct.c->ewb));
    ASSERT_EQ(ct.c->decoder(ct.c), 0);
    EXPECT_EQ(
        std::string(tp__iobuf_front(&ct.c->rb), static_cast<size_t>(tp__iobuf_used(&ct.c->rb))),
        repetitive.substr(0, TP__COMPRESS_CHUNK));
    tp__iobuf_consume(&ct.c->rb, tp__iobuf_used(&ct.c->rb));

    // Data that does not compress still fits one record per piece; the streams carry on.
    std::string noisy(30000, '\0');
    std::uint32_t x = 12345;
    for (char& ch : noisy) {
        // A fixed seed gives the same noise in each run. The product wraps in unsigned arithmetic,
        // and the top byte is used because the low bits of such a generator repeat quickly.
        x = x * 1103515245u + 12345u;
        ch = static_cast<char>(x >> 24);
    }
    // The encoder and decoder have both already handled the same first chunk, so their streams are
    // in step when these trips begin.
    EXPECT_EQ(roundTrip(ct.c, noisy), noisy);
    EXPECT_EQ(roundTrip(ct.c, repetitive), repetitive);
}

TEST_F(CoderTest, BlowfishEncoderSpeaksThePublicRecordFormat) {
    tcpcontext* ctx = makeContext(1, 8);
    LoopbackPeer peer;
    const conn_t ct = connect(ctx, peer);
    keyex_set_keys(ct.c, "0x0123456789ABCDEF");
    tp__iobuf_consume(&ct.c->ewb, tp__iobuf_used(&ct.c->ewb)); // the queued client hello
    ASSERT_EQ(tp__iobuf_append(&ct.c->wb, "payload", 7), 0);
    ASSERT_EQ(ct.c->encoder(ct.c), 0);

    // These are the bytes of the hex string given to the connection. Decoding with a separately
    // made cipher shows that the encoder adds nothing private to the format.
    const unsigned char key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    tp_blowfish bf;
    tp_blowfish_init(&bf, key, 8);
    char out[16];
    int n = 0;
    // Seven payload bytes and one byte of padding fill a block, and the 8-byte header makes 16.
    EXPECT_EQ(tp_bf_record_decode(&bf, tp__iobuf_front(&ct.c->ewb), tp__iobuf_used(&ct.c->ewb), out,
                                  sizeof out, &n),
              16);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "payload");
}

} // namespace

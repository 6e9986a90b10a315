/*
 * Checks how records are cut out of the plain byte stream and how they are written to it. Parser
 * tests put bytes straight into rb, call the parser themselves and compare the records collected
 * in g_events, so no network timing is involved. Sender tests check the returned sizes and the
 * free write space, and read the real bytes at the loopback peer. Most connections use no cipher,
 * so they can write at once.
 */
#include "tests/launcher/transport/TransportFixture.h"

namespace {

using FramingTest = TransportTest;

// The plain read buffer of a connection, filled directly: the parsers only look there.
void feed(const conn_t& ct, const std::string& bytes) {
    // ASSERT_EQ leaves only this helper on failure, and the calling test goes on.
    ASSERT_EQ(tp__iobuf_append(&ct.c->rb, bytes.data(), static_cast<int>(bytes.size())), 0);
}

TEST_F(FramingTest, Len16WaitsForWholeRecordsAndDeliversEmptyOnes) {
    tcpcontext* ctx = makeContext(0);
    LoopbackPeer peer;
    const conn_t ct = connect(ctx, peer);

    // The header announces 5 bytes but only 3 follow. The literal is split because "abc" would
    // otherwise be read as part of the hex escape, and the explicit size keeps the zero byte.
    feed(ct, std::string("\x00\x05"
                         "abc",
                         5));
    // An incomplete record is not an error: the parser returns 0 and leaves the bytes for the next
    // call.
    EXPECT_EQ(tp_parser_len16(ct.c, ct.serial), 0);
    EXPECT_TRUE(g_events.records.empty());
    feed(ct, "de");
    EXPECT_EQ(tp_parser_len16(ct.c, ct.serial), 0);
    // A length of zero is a valid record and reaches the handler as an empty string.
    feed(ct, std::string("\x00\x00", 2));
    EXPECT_EQ(tp_parser_len16(ct.c, ct.serial), 0);
    EXPECT_EQ(g_events.records, (std::vector<std::string>{"abcde", ""}));
    EXPECT_EQ(tp__iobuf_used(&ct.c->rb), 0);

    // A negative result from the record handler must come back as the parser's own result.
    g_events.recordResult = -7;
    feed(ct, std::string("\x00\x01"
                         "z",
                         3));
    EXPECT_EQ(tp_parser_len16(ct.c, ct.serial), -7);
}

TEST_F(FramingTest, MaximumRecordLengthAndItsCallback) {
    tcpcontext* ctx = makeContext(0);
    // Static, so that the lambda can read it without a capture.
    static int verdict = 0;
    tp_tcpcontext_set_max_record_length(ctx, 4,
                                        [](tp_conn_rec*, std::uint32_t) { return verdict; });
    LoopbackPeer peer;
    const conn_t ct = connect(ctx, peer);
    feed(ct, std::string("\x00\x05"
                         "hello",
                         7));
    // The limit is 4 and the record has 5 bytes, so the callback decides. A negative answer
    // refuses the record but leaves it in the buffer, and the second call delivers the same bytes
    // once the answer is 0.
    verdict = -1;
    EXPECT_EQ(tp_parser_len16(ct.c, ct.serial), TP_EPROTOTOOLONG);
    verdict = 0;
    EXPECT_EQ(tp_parser_len16(ct.c, ct.serial), 0);
    EXPECT_EQ(g_events.records, std::vector<std::string>{"hello"});
}

TEST_F(FramingTest, OtherParsers) {
    tcpcontext* ctx = makeContext(0);
    LoopbackPeer peer;
    const conn_t ct = connect(ctx, peer);

    feed(ct, std::string("\x00\x00\x00\x02"
                         "hi",
                         6));
    EXPECT_EQ(tp_parser_len32(ct.c, ct.serial), 0);
    // The header alone announces 0x40000001 bytes, and it is refused without waiting for them.
    feed(ct, std::string("\x40\x00\x00\x01", 4));
    EXPECT_EQ(tp_parser_len32(ct.c, ct.serial), TP_EPROTOTOOLONG);
    // The refused header stays in rb and would be taken as the start of the next line.
    tp__iobuf_consume(&ct.c->rb, 4);

    // Both line endings are stripped. "thr" has no ending yet, so the line parser keeps it back
    // and the raw parser then delivers it.
    feed(ct, "one\r\ntwo\nthr");
    EXPECT_EQ(tp_parser_line(ct.c, ct.serial), 0);
    EXPECT_EQ(tp_parser_line(ct.c, ct.serial), 0);
    EXPECT_EQ(tp_parser_line(ct.c, ct.serial), 0);
    EXPECT_EQ(tp_parser_raw(ct.c, ct.serial), 0);
    EXPECT_EQ(g_events.records, (std::vector<std::string>{"hi", "one", "two", "thr"}));
}

TEST_F(FramingTest, SendersCheckLengthAndSpace) {
    // The write buffer holds exactly 100 bytes, which the sizes below rely on.
    tcpcontext* ctx = makeContext(0, 8, 1, 1024, 100);
    LoopbackPeer peer;
    const conn_t ct = connect(ctx, peer);
    const std::string big(65536, 'b');

    // The largest length that fits in two bytes is 65535, so this is refused for its length before
    // space matters.
    EXPECT_EQ(tp_sender_len16(ct.c, ct.serial, big.data(), 65536), TP_ETOOLONG);
    // 99 bytes and the 2-byte header need 101, one too many, while 98 bytes fill the buffer
    // exactly. The refused call must leave the space at 100.
    EXPECT_EQ(tp_sender_len16(ct.c, ct.serial, big.data(), 99), TP_EWBFULL);
    EXPECT_EQ(tp_conn_write_space(ct), 100);
    EXPECT_EQ(tp_sender_len16(ct.c, ct.serial, big.data(), 98), 100);
    EXPECT_EQ(tp_conn_write_space(ct), 0);
    // Even an empty record needs two bytes for its header.
    EXPECT_EQ(tp_sender_len16(ct.c, ct.serial, big.data(), 0), TP_EWBFULL);

    // The full buffer has to drain to the peer before the next senders find room.
    ASSERT_EQ(peer.readExactly(100), frame16(big.substr(0, 98)));
    // Each sender returns the bytes it queued: 4 for the length plus 3, then 3 plus a newline.
    // Together they make the 11 bytes read below.
    EXPECT_EQ(tp_sender_len32(ct.c, ct.serial, "abc", 3), 7);
    EXPECT_EQ(tp_sender_line(ct.c, ct.serial, "abc", 3), 4);
    EXPECT_EQ(peer.readExactly(11), std::string("\x00\x00\x00\x03"
                                                "abcabc\n",
                                                11));

    tp_conn_close(ct);
    // No tick has run, so the record and serial still match and the answer is TP_ECLOSED.
    EXPECT_EQ(conn_write(ct.c, ct.serial, "x", 1), TP_ECLOSED);
}

TEST_F(FramingTest, Len16AcceptsItsLargestRecordWhenTheBufferHasRoom) {
    tcpcontext* ctx = makeContext(0, 8, 1, 1024, 70000);
    LoopbackPeer peer;
    const conn_t ct = connect(ctx, peer);
    const std::string big(65535, 'q');
    // The result counts the header as well, so it is 2 above the largest record length.
    EXPECT_EQ(tp_sender_len16(ct.c, ct.serial, big.data(), 65535), 65537);
}

TEST_F(FramingTest, WriteSpaceIsZeroUntilTheKeyExchangeEnds) {
    tcpcontext* ctx = makeContext(1);
    LoopbackPeer peer;
    const conn_t ct = connect(ctx, peer);
    EXPECT_EQ(tp_conn_write_space(ct), 0);
    // The sender looks at the free space, which is 0 during the exchange, and so reports a full
    // buffer. conn_write names the real cause, TP_ENEGOTIATION.
    EXPECT_EQ(tp_sender_len16(ct.c, ct.serial, "x", 1), TP_EWBFULL);
    EXPECT_EQ(conn_write(ct.c, ct.serial, "x", 1), TP_ENEGOTIATION);
}

} // namespace

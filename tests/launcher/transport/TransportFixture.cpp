/*
 * Starts and stops the transport around each test and collects what it reports in one global,
 * which plain function callbacks can reach without a test object.
 */
#include "tests/launcher/transport/TransportFixture.h"

TransportEvents g_events;

int recordRecorder(tp_conn_rec*, std::uint32_t, const char* data, int len) {
    g_events.records.emplace_back(data, static_cast<size_t>(len));
    return g_events.recordResult;
}

int closeRecorder(tp_conn_rec*, std::uint32_t, int reason) {
    g_events.closeReasons.push_back(reason);
    return 0;
}

void TransportTest::SetUp() {
    // Events of the previous test are dropped before the transport starts and can report new ones.
    g_events = TransportEvents{};
    tp_set_verbose_mode(-1);
    ASSERT_EQ(tp_initialize(), 0);
    tp_set_idle_wait(0);
}

void TransportTest::TearDown() {
    tp_finalize();
    // This is global state, so an offset set by one test would otherwise shift the clock of the
    // next.
    tp__g.clockOffset = 0;
    tp_set_log_output(nullptr, 0);
    tp_set_verbose_mode(-1);
}

tcpcontext* TransportTest::makeContext(int encryptFlags, int keyLen, int maxConn, int readLen,
                                       int writeLen) {
    tcpcontext* ctx = tp_tcpcontext_create(0, "0.0.0.0", 0, maxConn, readLen, writeLen, 31536000,
                                           encryptFlags, keyLen, 0, 0, 0);
    if (ctx != nullptr) {
        tp_tcpcontext_set_conn_parser(ctx, tp_parser_len16, recordRecorder);
        tp_tcpcontext_set_closewatcher(ctx, closeRecorder);
        tp_tcpcontext_enable_accept(ctx, 0);
    }
    return ctx;
}

conn_t TransportTest::connect(tcpcontext* ctx, LoopbackPeer& peer) {
    const conn_t ct = tcpcontext_connect(ctx, "127.0.0.1", peer.port());
    EXPECT_TRUE(tp_conn_is_valid(ct));
    EXPECT_TRUE(peer.accept());
    return ct;
}

conn_t TransportTest::connectEncrypted(tcpcontext* ctx, LoopbackPeer& peer) {
    const conn_t ct = connect(ctx, peer);
    EXPECT_TRUE(peer.handshake());
    // The peer having finished its handshake is not enough: the transport must tick until this
    // side offers write space too, or a test's first write could come too early.
    EXPECT_TRUE(tickUntil([&] { return tp_conn_write_space(ct) > 0; }));
    return ct;
}

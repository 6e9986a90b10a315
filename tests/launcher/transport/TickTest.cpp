/*
 * Drives the transport's tick over real loopback connections and checks what one tick may do:
 * advance the key exchange, decode and deliver records, drain writes, and close or release
 * connections. A connection first becomes closed and is released in a later step, after which its
 * handle is no longer valid; the reason reaches g_events at the end. Tests step with tp_tick where
 * the number of ticks matters and use tickUntil where only the outcome does. The idle tests adjust
 * the transport's clock or a connection's last access time, so they need no real waiting.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "tests/launcher/transport/TransportFixture.h"

namespace {

using TickTest = TransportTest;

TEST_F(TickTest, EncryptedRecordsTravelBothWays) {
    tcpcontext* ctx = makeContext();
    LoopbackPeer peer;
    const conn_t ct = connectEncrypted(ctx, peer);
    ASSERT_EQ(tp_conn_write_space(ct), 32768);

    // Two length bytes and five of text. The frame travels inside the cipher record, so the peer
    // finds the length bytes again after decoding, while the client's parser strips them before
    // delivery.
    ASSERT_EQ(tp_sender_len16(ct.c, ct.serial, "login", 5), 7);
    std::string plain;
    ASSERT_TRUE(peer.readRecord(&plain));
    EXPECT_EQ(plain, frame16("login"));

    peer.sendRecord(frame16("answer"));
    ASSERT_TRUE(tickUntil([] { return !g_events.records.empty(); }));
    EXPECT_EQ(g_events.records, std::vector<std::string>{"answer"});
}

TEST_F(TickTest, KeyExchangeDeliveredByteByByteCompletesOnceAtTheLastByte) {
    tcpcontext* ctx = makeContext();
    LoopbackPeer peer;
    const conn_t ct = connect(ctx, peer);
    const std::string hello = peer.makeHello();
    ASSERT_FALSE(hello.empty());
    // The server's first record follows its hello directly.
    const size_t last = hello.size() - 1;
    for (size_t i = 0; i < last; ++i) {
        peer.sendRaw(hello.substr(i, 1));
        // Waiting until the byte has reached the raw buffer keeps single bytes from merging into
        // one read. The hello stays there whole until it is complete, and until then the
        // connection offers no write space.
        ASSERT_TRUE(tickUntil([&] { return tp__iobuf_used(&ct.c->erb) == int(i + 1); }));
        ASSERT_EQ(ct.c->keyexState, TP_KEYEX_STATE_HELLO_SENT);
        ASSERT_EQ(tp_conn_write_space(ct), 0);
    }
    peer.sendRaw(hello.substr(last));
    ASSERT_TRUE(tickUntil([&] { return tp_conn_write_space(ct) > 0; }));
    ASSERT_TRUE(peer.completeHandshake());
    // The repeated parsing of an incomplete hello must not count as further exchanges.
    EXPECT_EQ(tp__g.stats.keyExchanges, 1u);

    peer.sendRecord(frame16("first"));
    ASSERT_TRUE(tickUntil([] { return !g_events.records.empty(); }));
    EXPECT_EQ(g_events.records, std::vector<std::string>{"first"});
}

TEST_F(TickTest, RecordsBehindTheServerHelloWaitForTheExchange) {
    tcpcontext* ctx = makeContext();
    LoopbackPeer peer;
    const conn_t ct = connect(ctx, peer);
    const std::string hello = peer.makeHello();
    // The key is not known before the client value arrives, so the record is made after it;
    // what matters is that the client receives everything in one read.
    peer.sendRaw(hello);
    ASSERT_TRUE(tickUntil([&] { return tp_conn_write_space(ct) > 0; }));
    ASSERT_TRUE(peer.completeHandshake());
    // Two cipher records carry three frames. Frame limits do not follow record limits, so the
    // client has to find "c" behind "b" within one decoded record.
    peer.sendRaw(peer.record(frame16("a")) + peer.record(frame16("b") + frame16("c")));
    ASSERT_TRUE(tickUntil([] { return g_events.records.size() == 3; }));
}

TEST_F(TickTest, TwoRecordsInOneReadArriveInTwoTicks) {
    tcpcontext* ctx = makeContext(0);
    LoopbackPeer peer;
    const conn_t ct = connect(ctx, peer);
    peer.sendRaw(frame16("one") + frame16("two"));
    ASSERT_TRUE(tickUntil([&] { return !g_events.records.empty(); }));
    EXPECT_EQ(g_events.records.size(), 1u);
    // "two" with its two length bytes is already buffered. The next tick delivers it with nothing
    // new on the socket, so a tick must look at buffered data as well as at fresh input.
    EXPECT_EQ(tp__iobuf_used(&ct.c->rb), 5);
    tp_tick();
    EXPECT_EQ(g_events.records, (std::vector<std::string>{"one", "two"}));
}

TEST_F(TickTest, LongWritesAreSplitIntoRecordsOfAtMost32752Bytes) {
    tcpcontext* ctx = makeContext();
    LoopbackPeer peer;
    const conn_t ct = connectEncrypted(ctx, peer);
    std::string payload(32760, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        // A varying pattern, so that swapped or shifted parts do not compare equal as they would
        // with one repeated character.
        payload[i] = static_cast<char>(i * 7);
    }
    // 32760 bytes fit the write space of 32768 and are accepted in one call. The split into 32752
    // + 8 happens on the way out.
    ASSERT_EQ(conn_write(ct.c, ct.serial, payload.data(), 32760), 0);
    std::string first;
    std::string second;
    ASSERT_TRUE(peer.readRecord(&first));
    ASSERT_TRUE(peer.readRecord(&second));
    EXPECT_EQ(first.size(), 32752u);
    EXPECT_EQ(second.size(), 8u);
    EXPECT_EQ(first + second, payload);
}

TEST_F(TickTest, SmallWriteBufferStillDrains) {
    // 300 bytes need a 312-byte record, more than the 308-byte raw buffer can ever hold.
    tcpcontext* ctx = makeContext(1, 8, 1, 1024, 300);
    LoopbackPeer peer;
    // Blowfish works on 8-byte blocks, so 300 bytes are padded to 304 before the record's own
    // header is added. The connection must cut the payload into smaller records, or it would wait
    // forever for room.
    const conn_t ct = connectEncrypted(ctx, peer);
    const std::string payload(300, 'w');
    ASSERT_EQ(conn_write(ct.c, ct.serial, payload.data(), 300), 0);
    std::string a;
    std::string b;
    ASSERT_TRUE(peer.readRecord(&a));
    ASSERT_TRUE(peer.readRecord(&b));
    // The sizes of the two parts are left open; what counts is that together they give the payload
    // in order.
    EXPECT_EQ(a + b, payload);
}

TEST_F(TickTest, PeerCloseAfterExchangeReportsReasonOne) {
    tcpcontext* ctx = makeContext();
    LoopbackPeer peer;
    const conn_t ct = connectEncrypted(ctx, peer);
    peer.closeConnection();
    ASSERT_TRUE(tickUntil([&] { return !tp_conn_is_valid(ct); }));
    EXPECT_EQ(g_events.closeReasons, std::vector<int>{TP_CLOSE_PEER});
}

TEST_F(TickTest, FailuresDuringTheExchangeAreSilent) {
    tcpcontext* ctx = makeContext();
    {
        LoopbackPeer peer;
        const conn_t ct = connect(ctx, peer);
        peer.closeConnection();
        // A negative write space tells that the connection is gone, where 0 would mean that it is
        // not ready yet.
        ASSERT_TRUE(tickUntil([&] { return tp_conn_write_space(ct) < 0; }));
    }
    {
        LoopbackPeer peer;
        const conn_t ct = connect(ctx, peer);
        // The hello parser refuses any status but 0 used here, so 4 ends the connection although
        // the message is otherwise well formed.
        peer.sendRaw(peer.makeHello(4));
        ASSERT_TRUE(tickUntil([&] { return !tp_conn_is_valid(ct); }));
    }
    // Neither connection finished its exchange, so the close callback must not have run for them.
    EXPECT_TRUE(g_events.closeReasons.empty());
}

TEST_F(TickTest, DecodingAndProtocolErrorsCloseWithTheirReasons) {
    tcpcontext* ctx = makeContext();
    {
        LoopbackPeer peer;
        const conn_t ct = connectEncrypted(ctx, peer);
        // The length word is sent in clear, so it can be written by hand. Only the header is sent:
        // the client has to refuse the length itself and not wait for a body.
        peer.sendRaw(std::string("\x00\x00\x80\x00\x00\x00\x00\x00", 8)); // P = 32768
        ASSERT_TRUE(tickUntil([&] { return !tp_conn_is_valid(ct); }));
    }
    {
        LoopbackPeer peer;
        const conn_t ct = connectEncrypted(ctx, peer);
        // Makes the test's record handler return -1, which the transport takes as a protocol
        // error. The record itself decodes well, so the two reasons stay apart.
        g_events.recordResult = -1;
        peer.sendRecord(frame16("bad"));
        ASSERT_TRUE(tickUntil([&] { return !tp_conn_is_valid(ct); }));
    }
    EXPECT_EQ(g_events.closeReasons, (std::vector<int>{TP_CLOSE_DECODE, TP_CLOSE_PROTOCOL}));
}

TEST_F(TickTest, ClosedConnectionIsReleasedWhenDrainedOrWhenItsIdleLimitPassed) {
    tcpcontext* ctx = makeContext(0);
    {
        LoopbackPeer peer;
        const conn_t ct = connect(ctx, peer);
        ASSERT_EQ(tp_sender_len16(ct.c, ct.serial, "bye", 3), 5);
        tp_conn_close(ct);
        // A limit the test cannot reach: with 0, a second turning on the wall clock between
        // the close and the first tick would release the connection before it drained.
        tp_conn_set_idle_limit(ct, 60);
        // The queued bytes still go out before the release.
        EXPECT_EQ(peer.readExactly(5), frame16("bye"));
        ASSERT_TRUE(tickUntil([&] { return !tp_conn_is_valid(ct); }));
    }
    {
        LoopbackPeer peer;
        const conn_t ct = connect(ctx, peer);
        ASSERT_EQ(tp_sender_len16(ct.c, ct.serial, "late", 4), 6);
        tp_conn_close(ct);
        tp_conn_set_idle_limit(ct, 0);
        // Moves the clock past the limit of 0 before any tick has run since the write. One tick
        // then has to release the connection as idle, even though six bytes are still queued.
        tp__g.clockOffset += 2; // the clock's second has moved on
        tp__clock_refresh();
        tp_tick();
        EXPECT_FALSE(tp_conn_is_valid(ct));
    }
    EXPECT_EQ(g_events.closeReasons, (std::vector<int>{TP_CLOSE_DRAINED, TP_CLOSE_IDLE}));
}

TEST_F(TickTest, IdleLimitClosesAnOpenConnection) {
    tcpcontext* ctx = makeContext(0);
    LoopbackPeer peer;
    const conn_t ct = connect(ctx, peer);
    tp_conn_set_idle_limit(ct, 5);
    // The tick judges by the time of its last clock reading, so ageing the connection
    // against that reading keeps a turning wall-clock second out of the test.
    tp__clock_refresh();
    // An age equal to the limit is still allowed; the connection closes once the age exceeds it,
    // here at 6 seconds against a limit of 5.
    ct.c->lastAccess = tp__g.nowSec - 5;
    tp_tick();
    EXPECT_FALSE(ct.c->closed);
    tp__clock_refresh();
    ct.c->lastAccess = tp__g.nowSec - 6;
    tp_tick();
    EXPECT_TRUE(ct.c->closed);
    // The limit first marks the open connection closed and counts a timeout. The release follows
    // in the next tick, and with nothing queued it is reported as drained, not idle.
    EXPECT_TRUE(tp_conn_is_valid(ct));
    EXPECT_EQ(tp__g.stats.timeouts, 1u);
    tp_tick();
    EXPECT_FALSE(tp_conn_is_valid(ct));
    EXPECT_EQ(g_events.closeReasons, std::vector<int>{TP_CLOSE_DRAINED});
}

TEST_F(TickTest, AdaptiveWaitSequence) {
    int w = 0;
    // Each idle step adds one microsecond, up to a ceiling of 100000.
    for (int i = 0; i < 100000; ++i) {
        w = tp__next_wait(w, 0, 1);
    }
    EXPECT_EQ(w, 100000);
    EXPECT_EQ(tp__next_wait(w, 0, 1), 100000);
    w = tp__next_wait(w, 1, 1);
    // A busy step halves the wait and takes off 10: 100000 / 2 - 10 = 49990, then 49990 / 2 - 10 =
    // 24985. The result does not fall below 1, so 15 gives 1 and not -3.
    EXPECT_EQ(w, 49990);
    w = tp__next_wait(w, 1, 1);
    EXPECT_EQ(w, 24985);
    EXPECT_EQ(tp__next_wait(0, 1, 1), 1);
    EXPECT_EQ(tp__next_wait(15, 1, 1), 1);
    // With the last argument 0 the wait is switched off, whatever its former value.
    EXPECT_EQ(tp__next_wait(500, 0, 0), 0);

    // Through the tick: with the flag off it stays 0, with it on idle ticks add one each.
    tp__g.waitUs = 0;
    tp_tick();
    EXPECT_EQ(tp__g.waitUs, 0);
    tp_set_idle_wait(1);
    for (int i = 0; i < 100010; ++i) {
        tp_tick();
    }
    EXPECT_EQ(tp__g.waitUs, 100000);
    // Traffic brings it down at once.
    tcpcontext* ctx = makeContext(0);
    LoopbackPeer peer;
    const conn_t ct = connect(ctx, peer);
    // The first two bytes read as a frame length of 0x7878 = 30840, more than the 20000 bytes
    // sent, so no record is completed. Received bytes alone bring the wait down.
    peer.sendRaw(std::string(20000, 'x'));
    ASSERT_TRUE(tickUntil([&] { return tp__g.waitUs < 100000; }));
    // tickUntil checks after each tick and stops at the first busy one, so exactly one halving is
    // seen.
    EXPECT_EQ(tp__g.waitUs, 49990);
    (void)ct;
}

TEST_F(TickTest, ClosewatcherMayCloseAndWriteFromInsideTheTick) {
    tcpcontext* ctx = makeContext(0);
    // Static because a lambda without captures, as used for the callback, can still reach it.
    static conn_t seen{};
    tp_tcpcontext_set_conn_parser(ctx, tp_parser_len16,
                                  [](tp_conn_rec* c, std::uint32_t serial, const char*, int) {
                                      seen = conn_t{c, serial};
                                      // The reply is queued before the close. A closed connection
                                      // still drains its queue, so the peer must receive "ok"
                                      // although the handler closed at once.
                                      tp_sender_len16(c, serial, "ok", 2);
                                      tp_conn_close(c, serial);
                                      return 0;
                                  });
    LoopbackPeer peer;
    const conn_t ct = connect(ctx, peer);
    peer.sendRaw(frame16("ping"));
    EXPECT_EQ(peer.readExactly(4), frame16("ok"));
    ASSERT_TRUE(tickUntil([&] { return !tp_conn_is_valid(ct); }));
    EXPECT_EQ(seen.serial, ct.serial);
    EXPECT_EQ(g_events.closeReasons, std::vector<int>{TP_CLOSE_DRAINED});
}

TEST_F(TickTest, OnlySixtyFourSocketsAreWatchedPerTick) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 128), 0);
    socklen_t len = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len);

    // Room for 65 connections, one more than a tick watches.
    tcpcontext* ctx = makeContext(0, 8, 65, 1024, 1024);
    std::vector<conn_t> conns;
    std::vector<int> servers;
    for (int i = 0; i < 65; ++i) {
        conns.push_back(tcpcontext_connect(ctx, "127.0.0.1", ntohs(address.sin_port)));
        ASSERT_TRUE(tp_conn_is_valid(conns.back()));
        servers.push_back(accept(listener, nullptr, nullptr));
    }
    // Data waits on the first and on the 65th connection.
    for (int which : {0, 64}) {
        ASSERT_EQ(send(servers[static_cast<size_t>(which)], "\x00\x01z", 3, 0), 3);
        // Makes sure the data has reached the client's socket before the single tick. Otherwise a
        // missing second record could just mean that the bytes were still under way.
        pollfd p{tp_conn_socket(conns[static_cast<size_t>(which)]), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
    }
    tp_tick();
    // Both sockets are readable, but one tick serves the first connection and leaves the 65th
    // unread.
    EXPECT_EQ(g_events.records.size(), 1u);
    EXPECT_EQ(tp__iobuf_used(&conns[64].c->erb), 0);
    for (int fd : servers) {
        close(fd);
    }
    close(listener);
}

TEST_F(TickTest, NonBlockingConnectIsUsableOnceWritable) {
    for (int flags : {0, 1}) {
        tcpcontext* ctx =
            tp_tcpcontext_create(0, "0.0.0.0", 0, 1, 32768, 32768, 31536000, flags, 8, 1, 1, 0);
        ASSERT_NE(ctx, nullptr);
        tp_tcpcontext_set_conn_parser(ctx, tp_parser_len16, recordRecorder);
        LoopbackPeer peer;
        const conn_t ct = tcpcontext_connect(ctx, "127.0.0.1", peer.port());
        ASSERT_TRUE(tp_conn_is_valid(ct));
        // The handle is valid at once, but there is no write space until a tick has seen the
        // connect complete and, with flags 1, the key exchange is done as well.
        EXPECT_EQ(tp_conn_write_space(ct), 0);
        if (flags == 0) {
            EXPECT_EQ(conn_write(ct.c, ct.serial, "x", 1), TP_ENOTREADY);
            // The peer need not accept here: the kernel completes the connect from the listening
            // socket's queue.
            ASSERT_TRUE(tickUntil([&] { return tp_conn_write_space(ct) > 0; }));
        } else {
            ASSERT_TRUE(peer.accept());
            ASSERT_TRUE(peer.handshake());
            ASSERT_TRUE(tickUntil([&] { return tp_conn_write_space(ct) > 0; }));
        }
        tp_tcpcontext_cleanup(ctx);
    }
}

} // namespace

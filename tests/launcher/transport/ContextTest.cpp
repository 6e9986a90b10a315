/*
 * Checks contexts and connection handles from creation to release, along with error texts,
 * restarting the transport and its log. Closing has two stages: tp_conn_close ends the use of a
 * connection, and the next tp_tick releases its record and reports the reason. A handle pairs a
 * record pointer with a serial, and the serial tells an old handle from a new one once the record
 * is reused. Several tests look into the global state tp__g to see that nothing stays in use. Log
 * tests send the output to a temporary folder and read the file back.
 */
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/launcher/transport/TransportFixture.h"
#include "tests/support/TempDir.h"

namespace {

using ContextTest = TransportTest;

// The log file name contains the process id. If the file does not exist the result is an empty
// string, so a check that some text is absent also passes then.
std::string readLog(const TempDir& dir) {
    std::ifstream in(dir / ("stderr." + std::to_string(getpid()) + ".0"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ErrorText, KnownAndUnknownCodes) {
    EXPECT_STREQ(tp_error_text(0), "No error");
    EXPECT_STREQ(tp_error_text(TP_EFULL), "Array/Mem/Buffer full");
    EXPECT_STREQ(tp_error_text(TP_EWBFULL), "write buffer is full.");
    EXPECT_STREQ(tp_error_text(TP_ENOTFOUND), "not found (generic) ");
    EXPECT_STREQ(tp_error_text(TP_ENEEDARRAY), "need more internal array");
    // Codes without a text of their own, positive ones included, share one fallback text, so the
    // caller gets a printable string for them too.
    for (int code : {-4, 5, -31, -42, -43, -53, -59, -80}) {
        EXPECT_STREQ(tp_error_text(code), "Unknown error code") << code;
    }
}

TEST_F(ContextTest, CipherFlagsAndKeyLengths) {
    struct Case {
        int flags;
        int keyLen;
        int error; // 0 = created
    };
    // The key length is checked only when a cipher is chosen, so flags 0 accept a length of 3.
    // Flags 2 take 16 or 32 but not 20. The bits 0x2000 and 0x4000 are each accepted alone, but
    // 0x6001 sets both and is refused.
    const Case cases[] = {
        {1, 8, 0},
        {1, 3, TP_EKEYLEN},
        {1, 57, TP_EKEYLEN},
        {1, 4, 0},
        {1, 56, 0},
        {2, 20, TP_EKEYLEN},
        {2, 16, 0},
        {2, 32, 0},
        {0, 3, 0},
        {0, 0, 0},
        {0x6001, 8, TP_EINVAL},
        {4, 16, TP_ENOTSUPP},
        {0x2001, 8, 0},
        {0x4001, 8, 0},
    };
    for (const Case& c : cases) {
        tcpcontext* ctx =
            tp_tcpcontext_create(0, "0.0.0.0", 0, 1, 1024, 1024, 60, c.flags, c.keyLen, 0, 0, 0);
        if (c.error == 0) {
            EXPECT_NE(ctx, nullptr) << c.flags << "/" << c.keyLen;
            // Some successful cases follow failed ones, so this also shows that a successful
            // create clears the earlier error.
            EXPECT_EQ(tp_last_error, 0);
            tp_tcpcontext_cleanup(ctx);
        } else {
            EXPECT_EQ(ctx, nullptr) << c.flags << "/" << c.keyLen;
            EXPECT_EQ(tp_last_error, c.error) << c.flags << "/" << c.keyLen;
        }
    }
    // A failed create gives its context back: all sixteen can still be made.
    tcpcontext* all[TP_DEFAULT_MAX_CONTEXTS];
    for (tcpcontext*& ctx : all) {
        ctx = makeContext();
        ASSERT_NE(ctx, nullptr);
    }
    // All the slots are taken now, so one more context must fail with TP_EFULL.
    EXPECT_EQ(makeContext(), nullptr);
    EXPECT_EQ(tp_last_error, TP_EFULL);
    for (tcpcontext* ctx : all) {
        tp_tcpcontext_cleanup(ctx);
    }
}

TEST_F(ContextTest, ConnectionLimitCountsClosedConnectionsUntilReleased) {
    TempDir logDir;
    // Set before anything fails, so that the error line lands in the folder this test reads.
    tp_set_log_output(logDir.str().c_str(), 0);
    tp_set_verbose_mode(0);
    tcpcontext* ctx = makeContext(0);
    LoopbackPeer peer;
    const conn_t first = connect(ctx, peer);

    // The context allows one connection, and the first one holds that place.
    EXPECT_TRUE(tp_conn_is_null(tcpcontext_connect(ctx, "127.0.0.1", peer.port())));
    EXPECT_EQ(tp_last_error, TP_EFULL);
    tp_conn_close(first);
    // Closing alone does not free the place. The record still counts until a tick has released it.
    EXPECT_TRUE(tp_conn_is_null(tcpcontext_connect(ctx, "127.0.0.1", peer.port())));
    EXPECT_EQ(tp_last_error, TP_EFULL);
    EXPECT_NE(readLog(logDir).find("error: cannot over max conn, conn_in_use=1, max_conn=1\n"),
              std::string::npos);

    // Releases the closed connection, after which the next connect succeeds.
    tp_tick();
    EXPECT_EQ(g_events.closeReasons, std::vector<int>{TP_CLOSE_DRAINED});
    const conn_t second = tcpcontext_connect(ctx, "127.0.0.1", peer.port());
    EXPECT_TRUE(tp_conn_is_valid(second));
    // At level 0 the note channel stays silent.
    EXPECT_EQ(readLog(logDir).find("Note:"), std::string::npos);
}

TEST_F(ContextTest, StaleHandleIsRefusedEverywhere) {
    tcpcontext* ctx = makeContext(0);
    LoopbackPeer peer;
    const conn_t old = connect(ctx, peer);
    tp_conn_close(old);
    // A second close before the tick still finds the record, so it reports TP_EALREADY. After the
    // release the same call gives TP_EINVAL.
    tp_conn_close(old);
    EXPECT_EQ(tp_last_error, TP_EALREADY);
    tp_tick();
    const conn_t fresh = tcpcontext_connect(ctx, "127.0.0.1", peer.port());
    ASSERT_TRUE(tp_conn_is_valid(fresh));
    // Without reuse of the record the checks below would prove little, since the pointer alone
    // would tell the two handles apart.
    ASSERT_EQ(fresh.c, old.c); // the record was reused

    EXPECT_FALSE(tp_conn_is_valid(old));
    tp_conn_close(old);
    EXPECT_EQ(tp_last_error, TP_EINVAL);
    EXPECT_EQ(tp_conn_write_space(old), TP_EINVAL);
    tp_conn_set_idle_limit(old, 0);
    EXPECT_EQ(tp_last_error, TP_EINVAL);
    EXPECT_EQ(tp_sender_len16(old.c, old.serial, "x", 1), TP_EINVAL);
    // conn_write reports a wrong serial as TP_ESERIAL, while the other calls above answer
    // TP_EINVAL. A null record gives TP_EINVAL here as well.
    EXPECT_EQ(conn_write(old.c, old.serial, "x", 1), TP_ESERIAL);
    EXPECT_EQ(conn_write(nullptr, 1, "x", 1), TP_EINVAL);
    // The refused calls on the old handle must not have touched the new connection in the same
    // record.
    EXPECT_TRUE(tp_conn_is_valid(fresh));

    conn_t cleared = fresh;
    tp_conn_clear(&cleared);
    EXPECT_TRUE(tp_conn_is_null(cleared));
    int notARecord = 0;
    // A pointer that is not one of the pool's records is refused even with a serial that is not
    // zero.
    EXPECT_FALSE(tp_conn_is_valid(conn_t{reinterpret_cast<tp_conn_rec*>(&notARecord), 1}));
}

TEST_F(ContextTest, SerialsSkipZeroWhenTheyWrap) {
    tcpcontext* ctx = makeContext(0, 8, 3);
    LoopbackPeer peer;
    // Puts the counter at its largest value. The first connection takes it, the step after that
    // would give 0, and so the second gets 1 and the third 2.
    tp__g.nextSerial = 0xFFFFFFFFu;
    const conn_t last = tcpcontext_connect(ctx, "127.0.0.1", peer.port());
    const conn_t wrapped = tcpcontext_connect(ctx, "127.0.0.1", peer.port());
    const conn_t next = tcpcontext_connect(ctx, "127.0.0.1", peer.port());
    EXPECT_EQ(last.serial, 0xFFFFFFFFu);
    EXPECT_EQ(wrapped.serial, 1u);
    EXPECT_EQ(next.serial, 2u);
    EXPECT_TRUE(tp_conn_is_valid(wrapped));
}

TEST_F(ContextTest, FailedConnectsLeaveNothingBehind) {
    tcpcontext* ctx = makeContext(0);
    // A port that nothing listens on: bind one, note it, close it.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one, and getsockname then tells which.
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t len = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &len);
    close(probe);

    EXPECT_TRUE(tp_conn_is_null(tcpcontext_connect(ctx, "127.0.0.1", ntohs(address.sin_port))));
    EXPECT_EQ(tp_last_error, TP_ECONNECT);
    // Names under .invalid are reserved and never resolve, so this fails at the lookup and not at
    // the connect.
    EXPECT_TRUE(tp_conn_is_null(tcpcontext_connect(ctx, "no-such-host.invalid", 80)));
    EXPECT_EQ(tp_last_error, TP_ECONNECT);
    // A failed connect must give back both its place in the context and its record in the pool.
    EXPECT_EQ(ctx->connInUse, 0);
    EXPECT_EQ(tp__array_used_count(tp__g.connPool), 0);

    LoopbackPeer peer;
    // The context has room for one connection only, so this would fail if either attempt above
    // still counted.
    EXPECT_TRUE(tp_conn_is_valid(tcpcontext_connect(ctx, "localhost", peer.port())));
}

TEST_F(ContextTest, CleanupReleasesConnectionsWithoutTheClosewatcher) {
    tcpcontext* ctx = makeContext(0, 8, 2);
    LoopbackPeer peer;
    const conn_t a = connect(ctx, peer);
    ASSERT_TRUE(tp_conn_is_valid(a));
    // Cleanup releases the connection at once, without a tick, and no close reason is reported for
    // it.
    tp_tcpcontext_cleanup(ctx);
    EXPECT_FALSE(tp_conn_is_valid(a));
    EXPECT_TRUE(g_events.closeReasons.empty());
    EXPECT_EQ(tp__array_used_count(tp__g.connPool), 0);
}

TEST(TransportLifecycle, RestartsAndKeepsSerialsAcrossCycles) {
    tp_set_verbose_mode(-1);
    ASSERT_EQ(tp_initialize(), 0);
    // The counter must go on across a restart. If it began again, a handle kept from the earlier
    // run could match a new connection.
    const std::uint32_t serial = tp__g.nextSerial;
    EXPECT_EQ(tp_finalize(), 0);
    // Finalizing a transport that is not running is reported as TP_EFINALIZE, and it can still be
    // started again afterwards.
    EXPECT_EQ(tp_finalize(), TP_EFINALIZE);
    ASSERT_EQ(tp_initialize(), 0);
    EXPECT_EQ(tp__g.nextSerial, serial);
    EXPECT_EQ(tp_finalize(), 0);
    // A tick without a started transport does nothing harmful.
    tp_tick();
}

TEST(TransportLog, VerboseLevelsAndBadArguments) {
    TempDir logDir;
    tp_set_log_output(logDir.str().c_str(), 0);
    tp_set_verbose_mode(0);
    // 2 is not a valid level. The complaint is logged as an error, which level 0 still lets
    // through.
    tp_set_verbose_mode(2);
    tp_set_read_write_log_mode(3);
    // Notes appear only from level 1 on, so the level is raised before the next call.
    tp_set_verbose_mode(1);
    tp__log_note("a note\n");
    const char dump[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Seventeen bytes show the line break: sixteen on the first line and one on the second.
    tp__log_hexdump(dump, 17);
    // Level -1 silences errors too, which is why "silenced" is missing from the expected text.
    tp_set_verbose_mode(-1);
    tp__log_error("silenced\n");
    tp_set_log_output(nullptr, 0);
    EXPECT_EQ(readLog(logDir), "tp_set_verbose_mode: bad verbose mode: 2\n"
                               "tp_set_read_write_log_mode: bad mode:3\n"
                               "a note\n"
                               "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n"
                               "10 \n");
}

} // namespace

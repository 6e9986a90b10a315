#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/transport/tp.h"
#include "launcher/transport/tp_internal.h"
#include "tests/launcher/transport/LoopbackPeer.h"

// What the transport reported through the callbacks the fixture installs.
struct TransportEvents {
    std::vector<std::string> records;
    std::vector<int> closeReasons;
    int recordResult = 0;
};

extern TransportEvents g_events;

int recordRecorder(tp_conn_rec* c, std::uint32_t serial, const char* data, int len);
int closeRecorder(tp_conn_rec* c, std::uint32_t serial, int reason);

// A started transport (silent, no adaptive wait) with helpers to build the usual context and
// to open connections to a LoopbackPeer.
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A context like the launcher's, with the 16-bit parser and the recorders installed.
    tcpcontext* makeContext(int encryptFlags = 1, int keyLen = 8, int maxConn = 1,
                            int readLen = 32768, int writeLen = 32768);
    // Connects to the peer and accepts on its side.
    conn_t connect(tcpcontext* ctx, LoopbackPeer& peer);
    // Connects and completes the key exchange; the connection can carry data afterwards.
    conn_t connectEncrypted(tcpcontext* ctx, LoopbackPeer& peer);
};

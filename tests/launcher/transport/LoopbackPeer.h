#pragma once

#include <functional>
#include <string>

#include "launcher/transport/tp.h"

// Ticks the transport until done() holds; false when it never did within a generous bound
// (a safety net against a hanging test, not a timing check).
bool tickUntil(const std::function<bool()>& done);

// The far end of a transport connection on 127.0.0.1, driven from the test's own thread:
// every blocking step ticks the transport while it waits, so the client makes progress.
class LoopbackPeer {
public:
    LoopbackPeer();
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int port() const { return m_port; }
    // Accepts the connection the client has made (its connect returned already).
    bool accept();
    // Reads exactly n bytes, ticking the client meanwhile; empty on failure.
    std::string readExactly(int n);
    void sendRaw(const std::string& bytes);
    void closeConnection();

    // Server side of the key exchange; the server hello is handed to sendHello so that a
    // test can deliver it in its own way (by default sendRaw). False on failure.
    bool handshake(const std::function<void(const std::string&)>& sendHello = {});
    // The server hello for a fresh secret, without sending it; finish with completeHandshake.
    std::string makeHello(std::uint32_t status = 0);
    bool completeHandshake();

    // One cipher record carrying plain (at most one record's payload).
    std::string record(const std::string& plain);
    void sendRecord(const std::string& plain) { sendRaw(record(plain)); }
    // Reads the next cipher record and returns its payload; false on failure.
    bool readRecord(std::string* plain);

private:
    int m_listen = -1;
    int m_fd = -1;
    int m_port = 0;
    int m_keyLen = 8;
    char m_secret[64] = {};
    tp_blowfish m_encoder{};
    tp_blowfish m_decoder{};
};

// 16-bit framing of a payload.
std::string frame16(const std::string& payload);

#pragma once

#include <chrono>
#include <cstdint>

#include "launcher/session/Obj.h"
#include "launcher/transport/tp.h"

// One client connection to one server: connect, wait until the connection can carry data,
// send billing messages, receive the replies through the virtual handlers (called inside
// cce::Tick), close. Created with new; the owner holds the first reference and drops it
// with Release. The object can be opened again after it was closed.
class CChannel : public cdll::Obj {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    CChannel();
    ~CChannel() override;

    // Called when a received message cannot be decoded.
    virtual void OnError(std::int32_t code);
    // Queues message 1; the bytes queued (payload + 2) or a negative transport code.
    virtual int SendMsg1(std::int32_t first, std::int32_t second);
    // Queues the login request; a failure is traced ("error"), not reported.
    virtual void SendLogin(std::uint32_t sequence, const char* user, int userLength,
                           const char* password, int passwordLength, std::int32_t gameCode);
    virtual void OnMsg2(std::int32_t first, std::int32_t second);
    // The login result. The pointed-to data is valid only during the call. A connection
    // closed before the answer arrives is reported here with result -100.
    virtual void OnLoginResult(std::int32_t first, std::int32_t result, const char* token,
                               int tokenLength, const char* const* gameIds, int gameIdCount,
                               const std::int32_t* states, int stateCount,
                               const std::int32_t* third, int thirdCount, std::uint32_t billing);

    // Connects (blocking) and registers with the engine; throws cdll::Exp on failure.
    void Open(const char* host, std::uint16_t port);
    // Unregisters and closes; does nothing when the channel is closed.
    void Close();
    bool IsOpen() const;
    // Ticks the engine until the connection can carry data. Returns the free write space
    // (>= 1), a negative code when the connection disappeared, or 0 at the deadline.
    int WaitWritable(Deadline deadline);

    // The sequence number for the next login request: login requests encoded so far.
    static std::int32_t LoginSendCount();

    // Set by the owner once it has handled the reply it waited for; while clear, a close by
    // the peer is reported as result -100.
    bool answered = false;
    conn_t cc{nullptr, 0};

private:
    static void WaitForRelease(conn_t closed);

    conn_t m_closed{nullptr, 0}; // the last connection this channel closed
};

// The closewatcher the channels install: reports an unanswered close, see CChannel.
int OnConnClosed(tp_conn_rec* record, std::uint32_t serial, int reason);

#include "launcher/session/CChannel.h"

#include <thread>

#include "launcher/session/BillingCodec.h"
#include "launcher/session/Exp.h"
#include "launcher/session/Trace.h"
#include "launcher/session/cce.h"

namespace {

constexpr std::int32_t kResultConnectionClosed = -100;
constexpr auto kWaitStep = std::chrono::milliseconds(1);
// A closed connection is released by the transport within about a second (its idle limit is
// set to 0), so this bounds the wait for its record.
constexpr auto kReleaseWait = std::chrono::milliseconds(1500);

// Keeps a channel alive while one of its handlers runs: a handler may drop the owner's
// last reference.
class KeepAlive {
public:
    explicit KeepAlive(CChannel* channel) : m_channel(channel) { m_channel->AddRef(); }
    ~KeepAlive() { m_channel->Release(); }
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

private:
    CChannel* m_channel;
};

} // namespace

CChannel::CChannel() : cdll::Obj(0) {}

CChannel::~CChannel() {
    try {
        Close();
    } catch (const cdll::Exp&) {
        // Close has traced the problem; a destructor cannot report more.
    }
}

void CChannel::OnError(std::int32_t) {}

int CChannel::SendMsg1(std::int32_t first, std::int32_t second) {
    return SendMsg1Message(cc, first, second);
}

void CChannel::SendLogin(std::uint32_t sequence, const char* user, int userLength,
                         const char* password, int passwordLength, std::int32_t gameCode) {
    const int result =
        SendLoginMessage(cc, sequence, user, userLength, password, passwordLength, gameCode);
    if (result <= 0)
        TraceWarning(u"error");
}

void CChannel::OnMsg2(std::int32_t, std::int32_t) {}

void CChannel::OnLoginResult(std::int32_t, std::int32_t, const char*, int, const char* const*, int,
                             const std::int32_t*, int, const std::int32_t*, int, std::uint32_t) {}

void CChannel::Open(const char* host, std::uint16_t port) {
    cce& engine = cce::Instance();
    if (IsOpen()) {
        TraceWarning(u"CChannel already opened!");
        Close();
    }
    WaitForRelease(m_closed);
    // A connection takes the context's callbacks when it is made, so the closewatcher goes
    // in before the connect.
    tp_tcpcontext_set_closewatcher(engine.Context(), OnConnClosed);
    cc = tcpcontext_connect(engine.Context(), host, port);
    if (tp_conn_is_valid(cc)) {
        engine.Register(this);
        answered = false;
        return;
    }
    tp_conn_clear(&cc);
    TraceError(u"connection cannot create");
    throw cdll::Exp(u"connect exp()!");
}

void CChannel::Close() {
    if (!IsOpen()) {
        // The transport releases a connection whose key exchange failed without calling the
        // closewatcher; its pool entry must not outlive it.
        if (!tp_conn_is_null(cc)) {
            cce::Instance().UnregisterReleased(this);
            tp_conn_clear(&cc);
        }
        return;
    }
    cce::Instance().Unregister(this);
    m_closed = cc;
    tp_conn_close(cc);
    // With an idle limit of 0 the transport releases the connection at its next ticks even
    // when output is still queued.
    tp_conn_set_idle_limit(cc, 0);
    tp_conn_clear(&cc);
}

void CChannel::WaitForRelease(conn_t closed) {
    // The launcher's context holds one connection, and a closed one still counts until a
    // tick has released it; without this wait a close followed at once by an open would
    // always be refused.
    const auto until = std::chrono::steady_clock::now() + kReleaseWait;
    while (tp_conn_is_valid(closed) && std::chrono::steady_clock::now() < until) {
        cce::Instance().Tick();
        std::this_thread::sleep_for(kWaitStep);
    }
}

bool CChannel::IsOpen() const {
    return tp_conn_is_valid(cc) != 0;
}

int CChannel::WaitWritable(Deadline deadline) {
    cce& engine = cce::Instance();
    while (true) {
        const int space = tp_conn_write_space(cc);
        if (space != 0)
            return space;
        if (std::chrono::steady_clock::now() >= deadline)
            return 0;
        engine.Tick();
        std::this_thread::sleep_for(kWaitStep);
    }
}

std::int32_t CChannel::LoginSendCount() {
    return LoginRequestsEncoded();
}

int OnConnClosed(tp_conn_rec* record, std::uint32_t, int) {
    CChannel* channel = cce::Instance().Find(record);
    if (channel && !channel->answered) {
        KeepAlive keep(channel);
        channel->OnLoginResult(0, kResultConnectionClosed, "", 0, nullptr, 0, nullptr, 0, nullptr,
                               0, 0);
        try {
            channel->Close();
        } catch (const cdll::Exp&) {
            // Traced by Unregister; nothing may cross back into the transport.
        }
    }
    return 0;
}

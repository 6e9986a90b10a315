/*
 * Turns billing messages into payload bytes and back, and delivers received ones to a channel.
 * Outgoing calls encode into a stack buffer and queue it on the connection; incoming records pass
 * through OnRecord to DispatchRecord, which decodes by type byte and looks up the channel through
 * the finder. Encoders and decoders chain positions: each transport call takes the position the
 * previous one returned, and a negative value stops the chain and becomes the result. The login
 * request counter is shared process state and supplies the next sequence number.
 */
#include "launcher/session/BillingCodec.h"

#include "launcher/session/CChannel.h"
#include "launcher/session/cce.h"

namespace {

// A fixed-width field fails only when the bytes run out: the message was cut short, which
// is dropped quietly like a string or list cut short.
int getU32(const char* data, int length, int pos, std::uint32_t* out) {
    const int next = tp_get_u32(data, length, pos, out);
    return next < 0 ? TP_ETOOSHORT : next;
}

// Kept as a double like the count it mirrors; only the user-interface thread touches it.
double g_loginRequests = 0;

CChannel* findInEngine(tp_conn_rec* record) {
    return cce::Instance().Find(record);
}

// Runs a handler on a channel that stays alive for the call even if the handler drops the
// owner's reference.
template <typename Call> void deliver(CChannel* channel, Call call) {
    if (!channel)
        return;
    channel->AddRef();
    call(channel);
    channel->Release();
}

} // namespace

int EncodeMsg1(char* buf, int size, std::int32_t first, std::int32_t second) {
    // A full message is 1 type byte plus two 4-byte values, 9 bytes, which is exactly kMsg1Size.
    int pos = tp_put_u8(buf, 0, size, kBillingMsg1);
    if (pos >= 0)
        pos = tp_put_u32(buf, pos, size, static_cast<std::uint32_t>(first));
    if (pos >= 0)
        pos = tp_put_u32(buf, pos, size, static_cast<std::uint32_t>(second));
    return pos;
}

int EncodeLoginRequest(char* buf, int size, std::uint32_t sequence, const char* user,
                       int userLength, const char* password, int passwordLength,
                       std::int32_t gameCode) {
    int pos = tp_put_u8(buf, 0, size, kBillingLoginRequest);
    if (pos >= 0)
        pos = tp_put_u32(buf, pos, size, sequence);
    if (pos < 0)
        return pos;
    // The limits count bytes and are checked before the field is written: a user of 40 bytes
    // passes, one of 41 returns TP_EFULL even if buf has room.
    if (userLength > kLoginUserMaxBytes)
        return TP_EFULL;
    pos = tp_put_bytes(buf, pos, size, user, userLength);
    if (pos < 0)
        return pos;
    if (passwordLength > kLoginPasswordMaxBytes)
        return TP_EFULL;
    pos = tp_put_bytes(buf, pos, size, password, passwordLength);
    if (pos < 0)
        return pos;
    return tp_put_u32(buf, pos, size, static_cast<std::uint32_t>(gameCode));
}

int DecodeMsg2(const char* data, int length, std::int32_t* first, std::int32_t* second) {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    // Reading starts at 1 because byte 0 is the type that DispatchRecord has already looked at.
    // The outputs are written after both reads succeed, so a short message leaves them untouched.
    int pos = getU32(data, length, 1, &a);
    if (pos >= 0)
        pos = getU32(data, length, pos, &b);
    if (pos < 0)
        return pos;
    *first = static_cast<std::int32_t>(a);
    *second = static_cast<std::int32_t>(b);
    return 0;
}

int DecodeLoginResult(const char* data, int length, LoginResultMessage* m) {
    char* gameIdBuffers[kLoginGameIdCapacity];
    for (int i = 0; i < kLoginGameIdCapacity; ++i) {
        // The pointers in gameIds lead into the gameIdText of this same object, so a copy of the
        // struct would still point into the original.
        gameIdBuffers[i] = m->gameIdText[i];
        m->gameIds[i] = m->gameIdText[i];
    }
    // The counts go in as capacities and come back as the numbers actually read, so they must be
    // set again before every decode.
    m->tokenLength = kLoginTokenCapacity;
    m->gameIdCount = kLoginGameIdCapacity;
    m->firstListCount = kLoginListCapacity;
    m->stateCount = kLoginListCapacity;
    m->thirdListCount = kLoginListCapacity;
    int pos = getU32(data, length, 1, &m->first);
    if (pos >= 0)
        pos = getU32(data, length, pos, &m->result);
    if (pos >= 0)
        pos = tp_get_bytes(data, length, pos, m->token, &m->tokenLength);
    if (pos >= 0)
        pos = tp_get_str_array(data, length, pos, gameIdBuffers, &m->gameIdCount,
                               kLoginGameIdBufferSize);
    // DispatchRecord passes this list to no handler, but it has to be read, since the position it
    // returns is where the states begin.
    if (pos >= 0)
        pos = tp_get_u32_array(data, length, pos, m->firstList, &m->firstListCount);
    if (pos >= 0)
        pos = tp_get_u32_array(data, length, pos, m->states, &m->stateCount);
    if (pos >= 0)
        pos = tp_get_u32_array(data, length, pos, m->thirdList, &m->thirdListCount);
    if (pos >= 0)
        pos = getU32(data, length, pos, &m->billing);
    return pos < 0 ? pos : 0;
}

int SendMsg1Message(conn_t cc, std::int32_t first, std::int32_t second) {
    char buf[kMsg1Size];
    const int length = EncodeMsg1(buf, sizeof buf, first, second);
    if (length < 0)
        return length;
    return tp_sender_len16(cc.c, cc.serial, buf, length);
}

int SendLoginMessage(conn_t cc, std::uint32_t sequence, const char* user, int userLength,
                     const char* password, int passwordLength, std::int32_t gameCode) {
    // LoginSession passes the count as the sequence, read before this step, so the first login of
    // the process carries 0 and the second carries 1.
    g_loginRequests += 1;
    char buf[kLoginRequestMaxSize];
    const int length = EncodeLoginRequest(buf, sizeof buf, sequence, user, userLength, password,
                                          passwordLength, gameCode);
    if (length < 0)
        return length;
    return tp_sender_len16(cc.c, cc.serial, buf, length);
}

std::int32_t LoginRequestsEncoded() {
    return static_cast<std::int32_t>(g_loginRequests);
}

void DispatchRecord(tp_conn_rec* record, const char* data, int length, ChannelFinder find) {
    if (length < 1)
        return;
    int result = 0;
    switch (static_cast<std::uint8_t>(data[0])) {
    case kBillingMsg2: {
        std::int32_t first = 0;
        std::int32_t second = 0;
        result = DecodeMsg2(data, length, &first, &second);
        if (result == 0)
            deliver(find(record), [&](CChannel* c) { c->OnMsg2(first, second); });
        break;
    }
    case kBillingLoginResult: {
        // The message lives on this stack frame, so handlers must copy what they want to keep.
        LoginResultMessage m;
        result = DecodeLoginResult(data, length, &m);
        if (result == 0) {
            // The launcher reads the lists as signed values.
            const auto* states = reinterpret_cast<const std::int32_t*>(m.states);
            const auto* third = reinterpret_cast<const std::int32_t*>(m.thirdList);
            deliver(find(record), [&](CChannel* c) {
                c->OnLoginResult(static_cast<std::int32_t>(m.first),
                                 static_cast<std::int32_t>(m.result), m.token, m.tokenLength,
                                 m.gameIds, m.gameIdCount, states, m.stateCount, third,
                                 m.thirdListCount, m.billing);
            });
        }
        break;
    }
    default:
        result = TP_EPROTOGEN;
        break;
    }
    // Decoding errors other than a short message reach the channel here; the finder is asked now
    // because no channel was looked up for a failed decode.
    if (result < 0 && result != TP_ETOOSHORT)
        deliver(find(record), [&](CChannel* c) { c->OnError(result); });
}

int OnRecord(tp_conn_rec* record, std::uint32_t, const char* data, int length) {
    DispatchRecord(record, data, length, findInEngine);
    return 0;
}

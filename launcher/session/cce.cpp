/*
 * Runs the transport and keeps the table that leads from a connection record to its channel. Init
 * creates the context, Tick drives the transport, and Shutdown ends both once the pool is empty.
 * Every method that touches the pool takes the engine's recursive lock, so a nested call on the
 * same thread does not block itself.
 */
#include "launcher/session/cce.h"

#include <cassert>

#include "launcher/session/BillingCodec.h"
#include "launcher/session/CChannel.h"
#include "launcher/session/Exp.h"
#include "launcher/session/Trace.h"

namespace {

// The launcher's context: one client connection with 32 KB buffers, Blowfish with an 8-byte
// key, and an idle limit of a year so that an open login connection never times out by
// itself.
constexpr int kMaxConnections = 1;
constexpr int kBufferLength = 32768;
constexpr int kIdleTimeoutSeconds = 31536000;
constexpr int kEncryptionFlags = TP_ENCRYPT_BLOWFISH;
constexpr int kSecretKeyLength = 8;

} // namespace

cce::cce() : cdll::Obj(cdll::Obj::kWithLock) {}

cce& cce::Instance() {
    // Never destroyed: channels and callbacks may reach it until the very end.
    static cce* engine = new cce();
    return *engine;
}

void cce::Init() {
    tp_initialize();
    tp_set_verbose_mode(0);
    tp_set_idle_wait(1);
    // A second Init needs a Shutdown in between, which sets the pointer back to null.
    assert(tcp == nullptr && "tcp==0");
    tcp = tp_tcpcontext_create(0, "0.0.0.0", 0, kMaxConnections, kBufferLength, kBufferLength,
                               kIdleTimeoutSeconds, kEncryptionFlags, kSecretKeyLength, 0, 0, 0);
    // The transport is already initialized when this throws; Shutdown copes with the null context
    // and still finalizes the transport.
    if (!tcp)
        throw cdll::Exp(u"tcpcontext create exp()");
    tp_tcpcontext_set_conn_parser(tcp, tp_parser_len16, OnRecord);
    tp_tcpcontext_enable_accept(tcp, 0);
}

void cce::Tick() {
    tp_tick();
}

void cce::Shutdown() {
    assert(PoolEmpty() && "pool.empty()");
    if (tcp) {
        // The context goes first, while the transport that created it is still running.
        tp_tcpcontext_cleanup(tcp);
        tcp = nullptr;
    }
    tp_finalize();
}

bool cce::PoolEmpty() const {
    cdll::ObjGuard guard(*this);
    return pool.empty();
}

void cce::Register(CChannel* channel) {
    assert(channel);
    cdll::ObjGuard guard(*this);
    assert(tp_conn_is_valid(channel->cc) && "tp_conn_is_valid(cc)");
    // The key is the record's address; registering another channel under the same record replaces
    // the entry.
    pool[channel->cc.c] = channel;
}

void cce::Unregister(CChannel* channel) {
    assert(channel);
    cdll::ObjGuard guard(*this);
    // The connection must still be valid here; for one already released, UnregisterReleased does
    // the removal without this check.
    assert(tp_conn_is_valid(channel->cc) && "tp_conn_is_valid(cc)");
    const auto entry = pool.find(channel->cc.c);
    if (entry == pool.end()) {
        TraceError(u"CChannel Is Not In Pool While It Should be");
        throw cdll::Exp(u"CChannel not in pool");
    }
    pool.erase(entry);
}

void cce::UnregisterReleased(CChannel* channel) {
    cdll::ObjGuard guard(*this);
    const auto entry = pool.find(channel->cc.c);
    // The channel is compared as well because the record's address may by now belong to another
    // channel, whose entry must stay. A missing entry is no error here, unlike in Unregister.
    if (entry != pool.end() && entry->second == channel)
        pool.erase(entry);
}

CChannel* cce::Find(tp_conn_rec* record) {
    cdll::ObjGuard guard(*this);
    const auto entry = pool.find(record);
    // The lock ends with this call, so the returned pointer is not protected by it and the pool
    // does not own the channel.
    if (entry != pool.end())
        return entry->second;
    TraceWarning(u"Channel Not Found!");
    return nullptr;
}

#pragma once

#include <cstdint>
#include <map>

#include "launcher/session/Obj.h"
#include "launcher/transport/tp.h"

class CChannel;

// The channel engine: starts and stops the transport, owns the process's one transport
// context and maps every open connection to the CChannel that handles it. One per process,
// created on first use and alive until the process ends; used from one thread only (the
// lock guards the pool against re-entry from callbacks, not against other threads).
class cce : public cdll::Obj {
public:
    static cce& Instance();

    // Starts the transport and creates the context; throws cdll::Exp.
    void Init();
    // One service pass of the transport. Harmless before Init and after Shutdown.
    void Tick();
    // Every channel must be closed first.
    void Shutdown();

    void Register(CChannel* channel);
    // Throws cdll::Exp when the channel is not in the pool.
    void Unregister(CChannel* channel);
    // Removes the entry of a channel whose connection the transport has already released
    // without telling anyone (a key exchange that failed), if the entry is still its own.
    void UnregisterReleased(CChannel* channel);
    // Null (with a warning trace) when no channel owns that connection record.
    CChannel* Find(tp_conn_rec* record);

    tcpcontext* Context() const { return tcp; }
    bool PoolEmpty() const;

private:
    cce();

    std::map<const tp_conn_rec*, CChannel*> pool;
    tcpcontext* tcp = nullptr;
};

/*
 * Takes the login result from the channel's callback and holds it for the caller, who sees a
 * default ProbeAnswer until the callback has run.
 */
#pragma once

#include "launcher/session/CChannel.h"
#include "tools/billing-probe/LoginProbe.h"

// The probe's channel: keeps the login result instead of showing it.
class ProbeChannel : public CChannel {
public:
    void OnLoginResult(std::int32_t first, std::int32_t result, const char* token, int tokenLength,
                       const char* const* gameIds, int gameIdCount, const std::int32_t* states,
                       int stateCount, const std::int32_t* third, int thirdCount,
                       std::uint32_t billing) override;

    // The reference is valid only as long as the channel lives.
    const ProbeAnswer& Answer() const { return m_answer; }

private:
    ProbeAnswer m_answer;
};

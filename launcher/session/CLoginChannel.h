#pragma once

#include <cstdint>

#include "launcher/session/CChannel.h"

// Receives what the login channel hears from the billing server (inside cce::Tick).
class LoginResultHandler {
public:
    virtual ~LoginResultHandler() = default;
    virtual void OnLoginResult(std::int32_t result, const char* token, int tokenLength,
                               const char* const* gameIds, int gameIdCount,
                               const std::int32_t* states, int stateCount,
                               std::uint32_t billing) = 0;
    virtual void OnMsg2(std::int32_t first, std::int32_t second) = 0;
};

// The launcher's channel to the billing server. One per process; the login session hands
// what arrives to its handler. A malformed answer is not reported (OnError stays empty): the
// login's time-out tells the player.
class CLoginChannel : public CChannel {
public:
    CLoginChannel() = default;
    ~CLoginChannel() override = default;

    void SetHandler(LoginResultHandler* handler) { m_handler = handler; }

    void OnMsg2(std::int32_t first, std::int32_t second) override;
    void OnLoginResult(std::int32_t first, std::int32_t result, const char* token, int tokenLength,
                       const char* const* gameIds, int gameIdCount, const std::int32_t* states,
                       int stateCount, const std::int32_t* third, int thirdCount,
                       std::uint32_t billing) override;

private:
    LoginResultHandler* m_handler = nullptr;
};

#pragma once

#include "launcher/core/GameLaunch.h"
#include "launcher/session/LoginSession.h"

#include <cstdint>
#include <string>

// The login behind the wizard's login step, as the wizard's flow uses it. The answer arrives
// later through the login's own view, which hands the flow's moves back to WizardFlow.
class WizardLoginPort {
public:
    virtual ~WizardLoginPort() = default;
    // Next at the login step. False when the player declined the agreement.
    virtual bool logIn(const LoginChoice& choice) = 0;
    // The billing server the login tries now.
    virtual BillingServerAddress currentServer() const = 0;
    // Closes the login channel and shuts the engine down.
    virtual void shutdownEngine() = 0;
    // A game ID of the last login answer: its state and its name as the server sent it.
    virtual std::int16_t gameIdState(int index) const = 0;
    virtual std::string gameIdName(int index) const = 0;
    // What the game client gets from the login, with the chosen game ID.
    virtual GameClientSession clientSession(const std::string& gameIdName) const = 0;
};

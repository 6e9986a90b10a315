#pragma once

#include <string>
#include <string_view>

#include "launcher/session/LoginSettings.h"

// Before every login the player must have accepted the game's agreement once per user name;
// a game whose folder was registered in this run asks again. The acceptance is stored as 0
// under the MD5 digest of the user name's GBK bytes, in the game's section.
class AgreementGate {
public:
    AgreementGate(LoginSettings& settings, std::string_view userGbk, std::string_view gameCodeText);

    const std::string& Section() const { return m_section; }
    const std::string& Key() const { return m_key; }

    // True when the dialog must be shown before this login.
    bool MustAsk(bool registeredThisRun) const;
    // Stores the acceptance.
    void Accept();

private:
    LoginSettings& m_settings;
    std::string m_section;
    std::string m_key;
};

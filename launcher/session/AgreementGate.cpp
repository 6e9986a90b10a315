/*
 * Looks up and stores one acceptance flag in the login settings. A missing entry reads as
 * kNotYetAccepted, so MustAsk returns true until Accept has written 0 under the same section and
 * key.
 */
#include "launcher/session/AgreementGate.h"

#include "common/Md5.h"

namespace {

constexpr int kNotYetAccepted = 1;
constexpr int kAccepted = 0;

} // namespace

AgreementGate::AgreementGate(LoginSettings& settings, std::string_view userGbk,
                             std::string_view gameCodeText)
    : m_settings(settings), m_section("Game" + std::string(gameCodeText)),
      m_key(GetMD5(userGbk.data(), userGbk.size()) + "_License") {}

bool AgreementGate::MustAsk(bool registeredThisRun) const {
    return registeredThisRun || m_settings.GetInt(m_section, m_key, kNotYetAccepted) != kAccepted;
}

void AgreementGate::Accept() {
    m_settings.WriteInt(m_section, m_key, kAccepted);
}

#pragma once

#include <chrono>
#include <string>

#include "launcher/session/LoginSettings.h"
#include "launcher/session/LoginView.h"

// The probe's stand-in for the wizard: it supplies the operator's user name and password,
// keeps the time-out timer as a due time, and shows nothing (the probe prints the answer).
class ProbeView : public LoginView {
public:
    ProbeView(const std::string& user, const std::string& password);

    // Whether the login's time-out is running, and when it falls due.
    bool TimeOutRunning() const { return m_timeOutRunning; }
    std::chrono::steady_clock::time_point TimeOutDue() const { return m_timeOutDue; }

    void HideKeyboard() override {}
    void ReadCredentials(std::string& user, SecretText& password) override;
    void MessageBox(std::string_view, std::string_view) override {}
    void Refresh() override {}
    // The operator checks the server, not a player's acceptance of the terms.
    bool ShowAgreement(int) override { return true; }
    void AppendListItem(std::string_view) override {}
    void RemoveLastListItem() override {}
    void EnableNavigation(bool) override {}
    void EnableEdits(bool) override {}
    void StartTimer(int id, int periodMs) override;
    void StopTimer(int id) override;
    void AdvanceAfterLogin() override {}
    bool AtGameIdStep() override { return true; }
    void ShowGameIdView() override {}
    void FocusList() override {}
    void ShowBalloon(BalloonAnchor, std::string_view) override {}
    void ClearList() override {}
    void AppendGameId(std::string_view, Rgb) override {}
    void SelectListItem(int) override {}
    void Log(LogLevel, std::string_view) override {}
    void ShowServerNotice() override {}

private:
    std::string m_user;
    SecretText m_password;
    bool m_timeOutRunning = false;
    std::chrono::steady_clock::time_point m_timeOutDue{};
};

// The probe stores no acceptance: every agreement counts as accepted and nothing is written.
class ProbeSettings : public LoginSettings {
public:
    int GetInt(std::string_view, std::string_view, int) override { return 0; }
    void WriteInt(std::string_view, std::string_view, int) override {}
};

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

    void hideKeyboard() override {}
    void readCredentials(std::string& user, SecretText& password) override;
    void messageBox(std::string_view, std::string_view) override {}
    void refresh() override {}
    // The operator checks the server, not a player's acceptance of the terms.
    bool showAgreement(int) override { return true; }
    void appendListItem(std::string_view) override {}
    void removeLastListItem() override {}
    void enableNavigation(bool) override {}
    void enableEdits(bool) override {}
    void startTimer(int id, int periodMs) override;
    void stopTimer(int id) override;
    void advanceAfterLogin() override {}
    bool atGameIdStep() override { return true; }
    void showGameIdView() override {}
    void focusList() override {}
    void showBalloon(BalloonAnchor, std::string_view) override {}
    void clearList() override {}
    void appendGameId(std::string_view, Rgb) override {}
    void selectListItem(int) override {}
    void log(LogLevel, std::string_view) override {}
    void showServerNotice() override {}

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

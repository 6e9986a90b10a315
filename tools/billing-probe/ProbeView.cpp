/*
 * Hands the stored credentials to the login flow and reduces its time-out timer to a flag and a
 * due time. Nothing fires by itself: the caller must poll both.
 */
#include "tools/billing-probe/ProbeView.h"

#include "launcher/session/LoginSession.h"

ProbeView::ProbeView(const std::string& user, const std::string& password)
    : m_user(user), m_password(password) {}

void ProbeView::readCredentials(std::string& user, SecretText& password) {
    user = m_user;
    password.assign(m_password.str());
}

void ProbeView::startTimer(int id, int periodMs) {
    if (id != LoginSession::kTimeOutTimer)
        return;
    m_timeOutRunning = true;
    // Starting the timer again replaces the due time.
    m_timeOutDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs);
}

void ProbeView::stopTimer(int id) {
    if (id == LoginSession::kTimeOutTimer)
        m_timeOutRunning = false;
}

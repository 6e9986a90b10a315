#include "tools/billing-server/FailedLoginLimiter.h"

#include <algorithm>

FailedLoginLimiter::FailedLoginLimiter(int burst, std::chrono::seconds interval)
    : m_interval(interval), m_allowance(interval * burst) {}

FailedLoginLimiter::Decision FailedLoginLimiter::admit(std::uint32_t address,
                                                       Clock::time_point now) {
    Decision decision;
    auto found = m_addresses.find(address);
    if (found == m_addresses.end()) {
        if (m_addresses.size() >= m_sweepAt)
            forgetForgiven(now);
        found = m_addresses.emplace(address, Address()).first;
    }
    Address& entry = found->second;
    // Each failure uses one interval of the allowance until it is forgiven.
    const Clock::duration owed = std::max(entry.forgivenAt - now, Clock::duration::zero());
    if (owed + m_interval * (entry.running + 1) <= m_allowance) {
        ++entry.running;
        return decision;
    }
    if (owed + m_interval <= m_allowance) {
        decision.admission = Admission::Wait; // the running checks might use up the rest
        return decision;
    }
    decision.admission = Admission::Refuse;
    if (!entry.everLogged || now - entry.loggedAt >= kLogInterval) {
        decision.log = true;
        decision.refusedBefore = entry.unlogged;
        entry.everLogged = true;
        entry.loggedAt = now;
        entry.unlogged = 0;
    } else {
        ++entry.unlogged;
    }
    return decision;
}

void FailedLoginLimiter::checked(std::uint32_t address, bool failed, Clock::time_point now) {
    const auto found = m_addresses.find(address);
    if (found == m_addresses.end())
        return;
    Address& entry = found->second;
    entry.running = std::max(0, entry.running - 1);
    if (failed)
        entry.forgivenAt = std::max(entry.forgivenAt, now) + m_interval;
}

void FailedLoginLimiter::forgetForgiven(Clock::time_point now) {
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        const Address& entry = it->second;
        // An address forgotten here has had every failure forgiven: its next refusal, if any,
        // starts a new story and is logged again.
        if (entry.running == 0 && entry.forgivenAt <= now)
            it = m_addresses.erase(it);
        else
            ++it;
    }
    // Sweep again once the map has doubled, so each admission pays a constant share.
    m_sweepAt = std::max<std::size_t>(1024, 2 * m_addresses.size());
}

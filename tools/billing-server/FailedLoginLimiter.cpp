#include "tools/billing-server/FailedLoginLimiter.h"

#include <algorithm>

FailedLoginLimiter::FailedLoginLimiter(int burst, std::chrono::seconds interval)
    : m_interval(interval), m_allowance(interval * burst) {}

FailedLoginLimiter::Decision FailedLoginLimiter::admit(std::uint32_t address,
                                                       Clock::time_point now) {
    Decision decision;
    const auto found = m_addresses.find(address);
    if (found == m_addresses.end()) {
        if (m_addresses.size() >= m_sweepAt)
            forgetForgiven(now);
        m_addresses[address].running = 1;
        decision.check = true;
        return decision;
    }
    Address& entry = found->second;
    // Each failure, finished or possibly to come, uses one interval of the allowance.
    const Clock::duration owed =
        std::max(entry.forgivenAt - now, Clock::duration::zero()) + m_interval * entry.running;
    if (owed + m_interval <= m_allowance) {
        ++entry.running;
        decision.check = true;
        return decision;
    }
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

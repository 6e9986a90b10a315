#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

// Work queued per client address and handed out by turns: the next job comes from the
// address whose work was served longest ago, and addresses never served come first, in the
// order they arrived. A
// flood from many addresses then holds up a newcomer by no more than the jobs already
// running, and addresses that stay busy share the workers equally, whatever each of them
// queues.
//
// Addresses are remembered after their queue runs dry: a flooding client whose requests
// come one at a time would otherwise count as a newcomer with every request. Only idle
// addresses are forgotten, and only past `kRememberedAddresses`; they were served longest
// ago, so forgetting them barely changes their turn.
template <typename Job> class AddressRoundRobin {
public:
    static constexpr std::size_t kRememberedAddresses = 65536;

    void push(std::uint32_t address, Job job) {
        Source& source = m_sources[address];
        if (source.jobs.empty())
            m_ready.insert({source.lastServed, ++m_arrivals, address});
        source.jobs.push_back(std::move(job));
        ++m_size;
    }

    std::optional<Job> pop() {
        if (m_ready.empty())
            return std::nullopt;
        const std::uint32_t address = std::get<2>(*m_ready.begin());
        m_ready.erase(m_ready.begin());
        Source& source = m_sources[address];
        Job job = std::move(source.jobs.front());
        source.jobs.pop_front();
        --m_size;
        source.lastServed = ++m_turn;
        if (!source.jobs.empty())
            m_ready.insert({source.lastServed, ++m_arrivals, address});
        else if (m_sources.size() > kRememberedAddresses)
            forgetIdle();
        return job;
    }

    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }

    // Calls fn on every queued job, then drops them all (the history stays).
    template <typename Fn> void clear(Fn fn) {
        for (auto& [address, source] : m_sources) {
            for (Job& job : source.jobs)
                fn(job);
            source.jobs.clear();
        }
        m_ready.clear();
        m_size = 0;
    }

private:
    struct Source {
        std::deque<Job> jobs;
        std::uint64_t lastServed = 0; // 0: never served
    };

    void forgetIdle() {
        for (auto it = m_sources.begin(); it != m_sources.end();) {
            if (it->second.jobs.empty())
                it = m_sources.erase(it);
            else
                ++it;
        }
    }

    std::unordered_map<std::uint32_t, Source> m_sources;
    // Addresses with queued jobs, by the turn they were last served, then by arrival.
    std::set<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>> m_ready;
    std::uint64_t m_turn = 0;
    std::uint64_t m_arrivals = 0;
    std::size_t m_size = 0;
};

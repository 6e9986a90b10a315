#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One login check the way the launcher makes it: the launcher's own login flow (engine,
// channel, codec, context parameters) and a time-out that covers connect, key exchange and
// answer. Only the agreement is taken as accepted, and nothing is stored.
struct ProbeRequest {
    std::string host;
    std::uint16_t port = 0;
    std::string user;     // UTF-8; sent in GBK
    std::string password; // UTF-8; sent in GBK
    std::int32_t gameCode = 0;
    std::chrono::milliseconds timeout{10000}; // the launcher's login time-out
};

struct ProbeAnswer {
    std::int32_t result = 0;
    std::string token; // up to the first zero byte, as the launcher keeps it
    std::vector<std::pair<std::string, std::int16_t>> gameIds; // names in UTF-8, as read
    std::uint32_t billing = 0;
};

struct ProbeOutcome {
    bool answered = false;
    ProbeAnswer answer;
    std::string problem; // why no answer arrived
};

// Runs one login. The engine must not be in use elsewhere in the process.
ProbeOutcome runLoginProbe(const ProbeRequest& request);

// "result=N", "token=TEXT", one "gameid=NAME<TAB>STATE" per game ID, "billing=N": one item
// per line. Control characters in texts from the server are shown as '?'.
std::string formatAnswer(const ProbeAnswer& answer);

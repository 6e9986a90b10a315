/*
 * Translates between the billing wire format and the server's structs. The decoders read fields in
 * wire order and accept a message only if its type matches and nothing is left over. Every login
 * answer, whether success, refusal or deliberately malformed, goes through encodeResult, so they
 * all share one layout.
 */
#include "tools/billing-server/LoginMessages.h"

#include <vector>

#include "platform/Gbk.h"
#include "tools/billing-server/Wire.h"
#include "tools/billing-server/WireLimits.h"

namespace {

// The field order is the wire layout. Unused lists still need their zero length, or the reader
// would take the next field for a list.
std::string encodeResult(std::int32_t result, const std::string& token,
                         const std::vector<std::string>& names,
                         const std::vector<std::int32_t>& states, std::uint32_t billing) {
    WireWriter w;
    w.u8(kMsgLoginResult);
    w.u32(0); // first value: unused by the launcher
    w.u32(static_cast<std::uint32_t>(result));
    w.bytes(token);
    w.length(names.size());
    for (const std::string& name : names)
        w.bytes(name);
    w.length(0); // first list: decoded and dropped by the launcher
    w.length(states.size());
    for (std::int32_t state : states)
        w.u32(static_cast<std::uint32_t>(state));
    w.length(0); // third list: unused
    w.u32(billing);
    return w.data();
}

} // namespace

bool decodeLoginRequest(const std::uint8_t* data, std::size_t size, LoginRequest& request) {
    WireReader r(data, size);
    std::uint8_t type = 0;
    std::uint32_t gameCode = 0;
    // Evaluation stops at the first field that fails, so a refused message may leave the request
    // partly filled; use it only when true is returned.
    if (!r.u8(type) || type != kMsgLoginRequest || !r.u32(request.sequence) ||
        !r.bytes(request.user, kMaxUserBytes) || !r.bytes(request.password, kMaxPasswordBytes) ||
        !r.u32(gameCode) || !r.atEnd())
        return false;
    request.gameCode = static_cast<std::int32_t>(gameCode);
    return true;
}

bool decodePing(const std::uint8_t* data, std::size_t size, PingRequest& request) {
    WireReader r(data, size);
    std::uint8_t type = 0;
    return r.u8(type) && type == kMsgPing && r.u32(request.first) && r.u32(request.second) &&
           r.atEnd();
}

std::string encodePong(const PingRequest& request) {
    WireWriter w;
    w.u8(kMsgPong);
    w.u32(request.first);
    w.u32(request.second);
    return w.data();
}

std::string encodeLoginResult(const Account& account) {
    // A nonzero result goes out alone, so a token or game IDs held by the account are not sent
    // with it.
    if (account.result != 0)
        return encodeLoginRefusal(account.result);
    std::vector<std::string> names;
    std::vector<std::int32_t> states;
    // Names and states travel as separate lists matched by position, so both must grow together in
    // this loop.
    for (const GameIdEntry& g : account.gameIds) {
        names.push_back(utf8ToGbk(g.name));
        states.push_back(g.state);
    }
    return encodeResult(0, account.token, names, states, account.billing);
}

std::string encodeLoginRefusal(std::int32_t result) {
    return encodeResult(result, "", {}, {}, 0);
}

// The result is 0 and the lists are empty, which leaves the token's length as the thing to reject.
std::string encodeMalformedLoginResult() {
    return encodeResult(0, std::string(kMaxTokenBytes + 1, 'x'), {}, {}, 0);
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/billing-server/AccountStore.h"

// The billing messages as the server sees them: it decodes requests (types 1 and 10) and
// encodes answers (types 2 and 11).
constexpr std::uint8_t kMsgPing = 1;
constexpr std::uint8_t kMsgPong = 2;
constexpr std::uint8_t kMsgLoginRequest = 10;
constexpr std::uint8_t kMsgLoginResult = 11;

struct LoginRequest {
    std::uint32_t sequence = 0;
    std::string user;     // GBK bytes
    std::string password; // GBK bytes
    std::int32_t gameCode = 0;
};

struct PingRequest {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
};

// Both return false for a message that is cut short, too long or has oversized fields.
bool decodeLoginRequest(const std::uint8_t* data, std::size_t size, LoginRequest& request);
bool decodePing(const std::uint8_t* data, std::size_t size, PingRequest& request);

std::string encodePong(const PingRequest& request);
// The answer for an account: its result, token, game IDs (names converted to GBK), states
// and billing number; only the result when the result is not 0.
std::string encodeLoginResult(const Account& account);
// An answer with only a result code (unknown user, wrong password).
std::string encodeLoginRefusal(std::int32_t result);
// An answer the launcher must reject: a token one byte over its limit.
std::string encodeMalformedLoginResult();

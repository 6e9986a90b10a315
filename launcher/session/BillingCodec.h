#pragma once

#include <cstdint>

#include "launcher/transport/tp.h"

class CChannel;

// The billing messages: encoders for what the launcher sends (1, 10), decoders for what it
// receives (2, 11), and the record callback that hands decoded messages to the channel that
// owns the connection. The first payload byte is the message type.
enum : std::uint8_t {
    kBillingMsg1 = 1,
    kBillingMsg2 = 2,
    kBillingLoginRequest = 10,
    kBillingLoginResult = 11,
};

enum {
    kMsg1Size = 9,
    kLoginRequestMaxSize = 79,
    kLoginUserMaxBytes = 40,
    kLoginPasswordMaxBytes = 30,
    kLoginTokenCapacity = 32,
    kLoginGameIdCapacity = 64,
    kLoginGameIdBufferSize = 40, // 39 bytes and the zero byte
    kLoginListCapacity = 64,
};

// A decoded message 11, in fixed storage.
struct LoginResultMessage {
    std::uint32_t first = 0;
    std::uint32_t result = 0;
    char token[kLoginTokenCapacity] = {};
    int tokenLength = 0;
    char gameIdText[kLoginGameIdCapacity][kLoginGameIdBufferSize] = {};
    const char* gameIds[kLoginGameIdCapacity] = {};
    int gameIdCount = 0;
    std::uint32_t firstList[kLoginListCapacity] = {};
    int firstListCount = 0;
    std::uint32_t states[kLoginListCapacity] = {};
    int stateCount = 0;
    std::uint32_t thirdList[kLoginListCapacity] = {};
    int thirdListCount = 0;
    std::uint32_t billing = 0;
};

// Encoders write the payload into buf and return its length, or a negative transport code
// (TP_EFULL when a field or the whole message is too long).
int EncodeMsg1(char* buf, int size, std::int32_t first, std::int32_t second);
int EncodeLoginRequest(char* buf, int size, std::uint32_t sequence, const char* user,
                       int userLength, const char* password, int passwordLength,
                       std::int32_t gameCode);

// Decoders take the whole payload, type byte included, and return 0 or the first reader's
// negative code (TP_ETOOSHORT for a message cut short).
int DecodeMsg2(const char* data, int length, std::int32_t* first, std::int32_t* second);
int DecodeLoginResult(const char* data, int length, LoginResultMessage* message);

// Encode and queue on a connection; the sender's result (bytes queued) or a negative code.
int SendMsg1Message(conn_t cc, std::int32_t first, std::int32_t second);
// Counts the request before encoding it, whether or not it can be sent.
int SendLoginMessage(conn_t cc, std::uint32_t sequence, const char* user, int userLength,
                     const char* password, int passwordLength, std::int32_t gameCode);
// Login requests encoded so far in this process.
std::int32_t LoginRequestsEncoded();

// Decodes one received record and calls the matching handler of the channel that
// `findChannel` returns at that moment (none: the message is dropped). A message cut short
// is dropped; an unknown type or a malformed message goes to OnError. Never fails.
using ChannelFinder = CChannel* (*)(tp_conn_rec* record);
void DispatchRecord(tp_conn_rec* record, const char* data, int length, ChannelFinder find);

// The record callback installed by cce::Init: DispatchRecord with cce::Find. Returns 0 so
// that a bad message never closes the connection.
int OnRecord(tp_conn_rec* record, std::uint32_t serial, const char* data, int length);

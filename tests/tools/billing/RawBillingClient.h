#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "launcher/transport/tp_blowfish.h"

// A hand-driven client socket for poking at the billing server: it can speak the protocol
// properly (using the transport's stand-alone key-exchange and cipher helpers) or send
// whatever bytes a test wants.
class RawBillingClient {
public:
    // `source` is the loopback address to connect from (all of 127/8 reaches the server),
    // so that one test can stand for clients at many addresses.
    explicit RawBillingClient(int port, const std::string& source = "127.0.0.1");
    ~RawBillingClient();
    RawBillingClient(const RawBillingClient&) = delete;
    RawBillingClient& operator=(const RawBillingClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    bool sendBytes(const std::string& bytes);
    // Hello, group, client value; false (with `problem` set) when anything fails.
    bool keyExchange(std::string& problem);
    // One billing message in a 16-bit record inside one cipher record.
    bool sendMessage(const std::string& payload);
    // The bytes `sendMessage` would send, for sending many messages in one write.
    std::string sealMessage(const std::string& payload);
    // The next billing message; false on time-out or close.
    bool readMessage(std::string& payload, std::chrono::milliseconds timeout);
    // True when the server closes the connection within the time-out.
    bool closedByServer(std::chrono::milliseconds timeout);

private:
    bool readExact(std::size_t count, std::string& out, std::chrono::milliseconds timeout);

    int m_fd = -1;
    tp_blowfish m_cipher{};
    std::string m_plain;
};

// Message 10 built by hand (independently of the launcher's encoder).
std::string loginRequestBytes(const std::string& user, const std::string& password, int gameCode);

// The result code of a login result message; false when `answer` is not one.
bool loginResultCode(const std::string& answer, std::int32_t& result);

// A full, well-formed login over a raw client: "result N", or what went wrong.
std::string rawLogin(int port, const std::string& user, const std::string& password = "secret",
                     std::chrono::milliseconds timeout = std::chrono::seconds(5),
                     const std::string& source = "127.0.0.1");

// The login on an established connection: "result N", or what went wrong.
std::string loginOn(RawBillingClient& client, const std::string& user, const std::string& password,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The N-th loopback address past 127.0.0.1 (1 gives 127.0.0.2), for clients that must come
// from different addresses.
std::string loopbackAddress(int n);

// A 32-bit value as the key exchange writes it (big-endian).
std::string bigEndian32(std::uint32_t value);
// A genuine client hello: transport version 1, an 8-byte key.
std::string clientHelloBytes();

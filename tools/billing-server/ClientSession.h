#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/billing-server/AccountSource.h"
#include "tools/billing-server/KeyExchangeGroup.h"
#include "tools/billing-server/LoginMessages.h"
#include "tools/billing-server/PasswordCheckPool.h"
#include "tools/billing-server/RecordCipher.h"
#include "tools/billing-server/ServerMetrics.h"

// What every client session of one server shares.
struct ServerContext {
    const KeyExchangeGroup* group = nullptr;
    AccountSource* accounts = nullptr;
    bool refuseKeyExchange = false;
    // When set, a login request leaves its password check to the owner of the session
    // (`takePasswordCheck`, `finishLogin`) instead of hashing inside `receive`.
    bool deferPasswordChecks = false;
    // One line per notable event; never carries a password.
    std::function<void(const std::string&)> log;
    // Counts each login by how it was answered; may be null.
    ServerMetrics* metrics = nullptr;
};

// One client of the billing server, without sockets: bytes received go in, bytes to send
// come out. The key exchange comes first (hello, group and server value, client value), then
// cipher records carrying 16-bit length records, each one billing message. Anything that a
// genuine client never sends ends the session. One login at a time: while a login request
// waits for its password check, whatever the client sends next waits behind it.
class ClientSession {
public:
    explicit ClientSession(const ServerContext& context);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Takes bytes from the client. False when the connection must be dropped now (hostile
    // or malformed input, or an account told to close); output already queued may be sent
    // first when `closeAfterOutput` is set.
    bool receive(const std::uint8_t* data, std::size_t size);

    std::string& output() { return m_output; }
    // Set when the session has said its last word (a refused key exchange).
    bool closeAfterOutput() const { return m_closeAfterOutput; }
    bool established() const { return m_state == State::Established; }
    // True once the client has sent a complete login request (its part of the login done).
    bool loginRequested() const { return m_loginRequested; }

    // With deferred checks: true while a login request waits for its verdict; nothing else
    // the client sent is handled meanwhile.
    bool awaitingPasswordCheck() const { return m_awaitingVerdict; }
    // The check to run for the waiting login request, handed out once.
    std::optional<PasswordCheck> takePasswordCheck();
    // Answers the waiting login request and goes on with the input that waited behind it.
    // `account` is the account as read for this login, when it exists. False when the
    // connection must be dropped now, as for `receive`.
    bool finishLogin(LoginVerdict verdict, const Account* account = nullptr);

private:
    enum class State { AwaitHello, AwaitClientValue, Established, Finished };

    bool step(bool& progressed);
    bool onHello();
    bool onClientValue();
    bool onCipherRecord();
    bool onPlainRecords();
    bool onMessage(const std::uint8_t* data, std::size_t size);
    bool onLogin(const std::uint8_t* data, std::size_t size);
    bool answerLogin(LoginVerdict verdict, const Account* account);
    void countAnswer(const std::string& answer) const;
    bool process();
    void send(const std::string& message);
    void log(const std::string& line) const;

    const ServerContext& m_context;
    State m_state = State::AwaitHello;
    std::string m_input; // raw bytes not yet consumed
    std::string m_plain; // deciphered bytes not yet framed
    std::string m_output;
    bool m_closeAfterOutput = false;
    std::size_t m_keyLength = 0;
    std::unique_ptr<KeyExchangeGroup::Exchange> m_exchange;
    RecordCipher m_cipher;
    bool m_loginRequested = false;
    bool m_awaitingVerdict = false;
    LoginRequest m_login;
    std::optional<PasswordCheck> m_check;
};

/*
 * Speaks the server's side of the protocol over byte buffers, without touching a socket: a hello,
 * the client's key-exchange value, then enciphered records. receive() collects input and process()
 * runs step() until a unit is incomplete; deciphered bytes gather in m_plain, where onPlainRecords
 * splits them into messages. With deferred checks a login request pauses all parsing until the
 * owner has fetched it with takePasswordCheck and reported back through finishLogin, which answers
 * and resumes. Answers collect in the output for the owner to send, and a false result means the
 * client is to be dropped.
 */
#include "tools/billing-server/ClientSession.h"

#include <cctype>

#include "platform/Gbk.h"
#include "tools/billing-server/LoginMessages.h"
#include "tools/billing-server/PasswordHash.h"

namespace {

constexpr std::uint32_t kTransportVersion = 1;
constexpr std::uint32_t kMinKeyLength = 4;
constexpr std::uint32_t kMaxKeyLength = 56;
constexpr std::uint32_t kMaxClientValueLength = 1022;
// A login request is at most 79 bytes; anything much larger is not a billing message.
constexpr std::size_t kMaxMessageLength = 1024;
constexpr std::int32_t kResultWrongPassword = -11;
// "Billing database error, contact customer service": the launcher shows it as a fault of
// the billing side, so a player does not retype a password that was never checked.
constexpr std::int32_t kResultAccountsUnavailable = -14;

// The caller must have made sure that four bytes are there. The cast keeps a signed char such as
// 0x80 from spreading its sign over the higher bits; bytes 00 00 01 02 give 258.
std::uint32_t readBe32(const std::string& s, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<std::uint8_t>(s[at + i]);
    return value;
}

void appendBe32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// User names come from the network: keep log lines on one line and printable.
std::string printable(const std::string& gbk) {
    // Control bytes become question marks after the conversion. The bytes of multi-byte UTF-8
    // characters are all 0x80 or above and pass, provided they are compared as unsigned.
    std::string out;
    for (char c : gbkToUtf8(gbk))
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out;
}

} // namespace

ClientSession::ClientSession(const ServerContext& context) : m_context(context) {}

ClientSession::~ClientSession() = default;

void ClientSession::log(const std::string& line) const {
    if (m_context.log)
        m_context.log(line);
}

bool ClientSession::receive(const std::uint8_t* data, std::size_t size) {
    if (m_state == State::Finished)
        return true; // the refusal is on its way; whatever follows does not matter
    // Input may stop anywhere, even inside a length field, so it is stored first and parsed only
    // in whole units. While a verdict is awaited it just accumulates.
    m_input.append(reinterpret_cast<const char*>(data), size);
    return process();
}

// Called for new input and again after each verdict. It returns true both when the bytes run out
// and when a login request stops it.
bool ClientSession::process() {
    if (m_awaitingVerdict)
        return true;
    // Messages deciphered before a login request stopped the work come first.
    if (!onPlainRecords())
        return false;
    bool progressed = true;
    while (progressed && !m_awaitingVerdict) {
        progressed = false;
        if (!step(progressed))
            return false;
    }
    return true;
}

// Handles at most one unit of the current state. Returning true with progressed still false means
// that more bytes are needed, which ends the loop in process().
bool ClientSession::step(bool& progressed) {
    switch (m_state) {
    case State::AwaitHello:
        if (m_input.size() < 8)
            return true;
        progressed = true;
        return onHello();
    case State::AwaitClientValue: {
        if (m_input.size() < 4)
            return true;
        const std::uint32_t length = readBe32(m_input, 0);
        // Checked as soon as the length is known, so a huge announced value is refused instead of
        // being buffered. A length of 64 then waits for 68 bytes in all.
        if (length == 0 || length > kMaxClientValueLength) {
            log("dropping client: key-exchange value of " + std::to_string(length) + " bytes");
            return false;
        }
        if (m_input.size() < 4 + length)
            return true;
        progressed = true;
        return onClientValue();
    }
    case State::Established: {
        if (m_input.size() < 8)
            return true;
        const std::uint32_t padded = readBe32(m_input, 0);
        const std::uint32_t length = readBe32(m_input, 4);
        // The cipher works on whole 8-byte blocks, and length says how much of them is content. A
        // header of (24, 21) is accepted, waits for 32 bytes and carries 3 bytes of padding; (20,
        // 20) is refused.
        if (padded == 0 || padded % 8 != 0 || padded > kMaxCipherRecord || length > padded) {
            log("dropping client: bad cipher record header (" + std::to_string(padded) + ", " +
                std::to_string(length) + ")");
            return false;
        }
        if (m_input.size() < 8 + padded)
            return true;
        progressed = true;
        return onCipherRecord();
    }
    case State::Finished:
        return true;
    }
    return true;
}

bool ClientSession::onHello() {
    const std::uint32_t version = readBe32(m_input, 0);
    const std::uint32_t keyLength = readBe32(m_input, 4);
    m_input.erase(0, 8);
    const bool acceptable =
        version == kTransportVersion && keyLength >= kMinKeyLength && keyLength <= kMaxKeyLength;
    if (m_context.refuseKeyExchange || !acceptable) {
        // A client waits for 16 bytes before it looks at the status, so the refusal carries
        // three empty lengths behind it.
        appendBe32(m_output, 1);
        appendBe32(m_output, 0);
        appendBe32(m_output, 0);
        appendBe32(m_output, 0);
        // Returning false would lose the refusal, so the session stays until its output is sent
        // and the owner then closes it.
        m_closeAfterOutput = true;
        m_state = State::Finished;
        m_input.clear();
        log(acceptable ? "refusing key exchange (configured)"
                       : "refusing key exchange: version " + std::to_string(version) +
                             ", key length " + std::to_string(keyLength));
        return true;
    }
    // Kept until onClientValue, which derives a key of the length asked for here.
    m_keyLength = keyLength;
    m_exchange = std::make_unique<KeyExchangeGroup::Exchange>(*m_context.group);
    const std::string& g = m_context.group->generatorText();
    const std::string& p = m_context.group->primeText();
    const std::string& y = m_exchange->publicText();
    // Status 0, then generator, prime and public value, each behind its length. The four numbers
    // alone make up the 16 bytes a client waits for.
    appendBe32(m_output, 0);
    appendBe32(m_output, static_cast<std::uint32_t>(g.size()));
    m_output += g;
    appendBe32(m_output, static_cast<std::uint32_t>(p.size()));
    m_output += p;
    appendBe32(m_output, static_cast<std::uint32_t>(y.size()));
    m_output += y;
    m_state = State::AwaitClientValue;
    return true;
}

bool ClientSession::onClientValue() {
    const std::uint32_t length = readBe32(m_input, 0);
    const std::string value = m_input.substr(4, length);
    m_input.erase(0, 4 + length);
    // The value is hexadecimal text; anything else is turned away before deriveKey sees it.
    for (char c : value) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            log("dropping client: key-exchange value is not hexadecimal");
            return false;
        }
    }
    std::vector<std::uint8_t> key;
    if (!m_exchange->deriveKey(value, m_keyLength, key)) {
        log("dropping client: key-exchange value out of range");
        return false;
    }
    // The key has to be set before the state changes, because the next unit in the input may
    // already be an enciphered record.
    m_cipher.setKey(key.data(), key.size());
    m_exchange.reset();
    m_state = State::Established;
    return true;
}

// Relies on step() having checked the header and the presence of the whole record. It deciphers
// inside m_input and copies only the first length bytes, which leaves the padding behind.
bool ClientSession::onCipherRecord() {
    const std::uint32_t padded = readBe32(m_input, 0);
    const std::uint32_t length = readBe32(m_input, 4);
    auto* block = reinterpret_cast<std::uint8_t*>(m_input.data() + 8);
    m_cipher.decipher(block, padded);
    // Appended rather than handled alone: a message may span several records, and one record may
    // hold several messages.
    m_plain.append(m_input, 8, length);
    m_input.erase(0, 8 + padded);
    return onPlainRecords();
}

bool ClientSession::onPlainRecords() {
    // Stops at a login request and leaves later messages in m_plain, so answers go out in the
    // order of the requests.
    while (!m_awaitingVerdict && m_plain.size() >= 2) {
        const std::size_t length =
            (static_cast<std::uint8_t>(m_plain[0]) << 8) | static_cast<std::uint8_t>(m_plain[1]);
        // Ruling out zero here is what allows onMessage to read data[0] unchecked. Prefix bytes 01
        // 04 mean 260 bytes.
        if (length == 0 || length > kMaxMessageLength) {
            log("dropping client: message of " + std::to_string(length) + " bytes");
            return false;
        }
        if (m_plain.size() < 2 + length)
            return true;
        const std::string message = m_plain.substr(2, length);
        m_plain.erase(0, 2 + length);
        if (!onMessage(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()))
            return false;
    }
    return true;
}

bool ClientSession::onMessage(const std::uint8_t* data, std::size_t size) {
    if (data[0] == kMsgLoginRequest)
        return onLogin(data, size);
    PingRequest ping;
    if (decodePing(data, size, ping)) {
        send(encodePong(ping));
        return true;
    }
    log("dropping client: unknown or malformed message of type " + std::to_string(data[0]));
    return false;
}

bool ClientSession::onLogin(const std::uint8_t* data, std::size_t size) {
    if (!decodeLoginRequest(data, size, m_login)) {
        log("dropping client: malformed login request");
        return false;
    }
    // From here on the server spares this client from the login deadline and from eviction.
    m_loginRequested = true;
    PasswordCheck check;
    check.user = m_login.user;
    check.password = m_login.password;
    // Without deferral the check runs right here and blocks the caller until the answer is queued.
    if (!m_context.deferPasswordChecks) {
        const CheckedLogin checked = runPasswordCheck(*m_context.accounts, check);
        forgetPassword(check.password);
        return answerLogin(checked.verdict, checked.account ? &*checked.account : nullptr);
    }
    m_check = std::move(check);
    // Stops process() and onPlainRecords, so m_login still describes this request when its verdict
    // arrives.
    m_awaitingVerdict = true;
    return true;
}

std::optional<PasswordCheck> ClientSession::takePasswordCheck() {
    std::optional<PasswordCheck> check;
    // Swapping empties m_check, so a second call gets nothing. Moving from the optional would
    // leave it engaged with an emptied check.
    check.swap(m_check);
    return check;
}

bool ClientSession::finishLogin(LoginVerdict verdict, const Account* account) {
    // A verdict without a waiting request is ignored, so it cannot produce a second answer.
    if (!m_awaitingVerdict)
        return true;
    // Must be cleared before process() below, which would otherwise return at once and leave the
    // buffered input lying.
    m_awaitingVerdict = false;
    if (m_check)
        forgetPassword(m_check->password);
    m_check.reset();
    if (!answerLogin(verdict, account))
        return false;
    // May run into the next login request and wait again, so the owner has to ask
    // takePasswordCheck once more afterwards.
    return process();
}

void ClientSession::countAnswer(const std::string& answer) const {
    if (m_context.metrics)
        m_context.metrics->countLogin(answer);
}

bool ClientSession::answerLogin(LoginVerdict verdict, const Account* account) {
    // Overwritten before any branch, since the answer needs only the user, game code and sequence.
    m_login.password.assign(m_login.password.size(), '\0');
    if (verdict == LoginVerdict::RateLimited) {
        // The server logs these per address, not per login: a guesser's flood would bury
        // everything else in the log.
        countAnswer("rate_limited");
        send(encodeLoginRefusal(kResultWrongPassword));
        return true;
    }
    const std::string who = "login user '" + printable(m_login.user) + "' game " +
                            std::to_string(m_login.gameCode) + " sequence " +
                            std::to_string(m_login.sequence);
    if (verdict == LoginVerdict::AccountsUnavailable) {
        log(who + ": accounts unavailable, result " + std::to_string(kResultAccountsUnavailable));
        countAnswer(std::to_string(kResultAccountsUnavailable));
        send(encodeLoginRefusal(kResultAccountsUnavailable));
        return true;
    }
    // Both cases send the same result, so the client cannot tell an unknown name from a wrong
    // password; only the log does.
    if (!account || verdict != LoginVerdict::Accepted) {
        log(who + ": " + (account ? "wrong password" : "no such account") + ", result -11");
        countAnswer(std::to_string(kResultWrongPassword));
        send(encodeLoginRefusal(kResultWrongPassword));
        return true;
    }
    // Reached only with an account and an accepted password, so the special behaviours do not show
    // on failed logins.
    switch (account->behaviour) {
    case AccountBehaviour::Silent:
        log(who + ": staying silent");
        countAnswer("silent");
        // Nothing is sent, yet the request counts as answered: the connection stays open and
        // parsing goes on.
        return true;
    case AccountBehaviour::Close:
        log(who + ": closing without an answer");
        countAnswer("closed");
        return false;
    case AccountBehaviour::Malformed:
        log(who + ": sending a malformed answer");
        countAnswer("malformed");
        send(encodeMalformedLoginResult());
        return true;
    case AccountBehaviour::Answer:
        break;
    }
    log(who + ": result " + std::to_string(account->result));
    countAnswer(std::to_string(account->result));
    send(encodeLoginResult(*account));
    return true;
}

// Puts the same two-byte length in front that onPlainRecords expects of the client, so 300 bytes
// start with 01 2C and a message must stay below 65536. The key is set by then, because messages
// come only out of deciphered records.
void ClientSession::send(const std::string& message) {
    std::string framed;
    framed += static_cast<char>((message.size() >> 8) & 0xFF);
    framed += static_cast<char>(message.size() & 0xFF);
    framed += message;
    m_cipher.seal(framed, m_output);
}

/*
 * Speaks the client side of the billing protocol over a loopback TCP socket, leaving a test in
 * control of the bytes. The constructor connects, and the key exchange then sets up the cipher
 * that sealing and reading messages depend on, so it has to succeed first. A message travels as a
 * two-byte length and its payload inside an encrypted record; decrypted bytes not yet handed out
 * wait in `m_plain`. The free functions build and parse messages by hand, and the login helpers
 * run the whole sequence and return its outcome as text.
 */
#include "tests/tools/billing/RawBillingClient.h"

#include <cerrno>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "launcher/transport/tp_keyex.h"

namespace {

// The caller must make sure that four bytes exist from `at` on. The cast to an unsigned byte stops
// a byte such as 0xFF from being sign-extended and overwriting the higher ones.
std::uint32_t be32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
    return v;
}

} // namespace

RawBillingClient::RawBillingClient(int port, const std::string& source) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The port is chosen at connect, as without the bind: many short connections would run
    // out of ports otherwise.
    const int one = 1;
    setsockopt(m_fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    // The constructor reports no error itself: a bad source address, or a failed bind or connect,
    // leaves `m_fd` at -1, which connected() shows.
    if (inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
        bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(m_fd);
        m_fd = -1;
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

RawBillingClient::~RawBillingClient() {
    if (m_fd >= 0)
        close(m_fd);
}

// send may take only part of the data, so the loop goes on from `done`. MSG_NOSIGNAL makes a
// connection closed by the server end in false rather than in a SIGPIPE.
bool RawBillingClient::sendBytes(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool RawBillingClient::readExact(std::size_t count, std::string& out,
                                 std::chrono::milliseconds timeout) {
    // One deadline covers the whole read, so a server that trickles bytes cannot stretch it. After
    // a failure the bytes already read are gone from the socket, and the read can't be taken up
    // again.
    const auto end = std::chrono::steady_clock::now() + timeout;
    out.clear();
    while (out.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd fd{m_fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        // Never asks for more than is still missing, so whatever follows stays in the socket for
        // the next read.
        const ssize_t n = recv(m_fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
        if (n <= 0)
            return false;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

bool RawBillingClient::keyExchange(std::string& problem) {
    char hello[TP_KEYEX_HELLO_SIZE];
    // The key length asked for here, 8, has to match the size of `key` below.
    tp_keyex_build_client_hello(hello, sizeof hello, 8);
    if (!sendBytes(std::string(hello, sizeof hello))) {
        problem = "cannot send hello";
        return false;
    }
    // The server hello arrives in pieces of unknown size: read until the parser has it all.
    std::string received;
    tp_keyex_server_hello parsed{};
    while (true) {
        // A negative return means a malformed hello, 0 that more bytes are needed, and a positive
        // one the length of the complete hello.
        const int done = tp_keyex_parse_server_hello(received.data(),
                                                     static_cast<int>(received.size()), &parsed);
        if (done < 0) {
            problem = "server hello refused by the parser: " + std::to_string(done);
            return false;
        }
        if (done > 0) {
            if (static_cast<std::size_t>(done) != received.size())
                return problem = "unexpected bytes after the server hello", false;
            break;
        }
        std::string more;
        // Read byte by byte, because the length is not known beforehand and a larger read could
        // wait for bytes that never come.
        if (!readExact(1, more, std::chrono::seconds(5))) {
            // A refusal is recognised by a first number other than zero: 00 00 00 02 gives
            // "refused with status 2". be32 needs the size check before it.
            problem = received.size() >= 4 && be32(received, 0) != 0
                          ? "refused with status " + std::to_string(be32(received, 0))
                          : "no complete server hello";
            return false;
        }
        received += more;
    }
    // The parser gives each field with a length, while the exponentiation takes C strings; the
    // copies supply the terminating zero.
    const std::string fields[3] = {std::string(parsed.g, static_cast<std::size_t>(parsed.gLen)),
                                   std::string(parsed.p, static_cast<std::size_t>(parsed.pLen)),
                                   std::string(parsed.y, static_cast<std::size_t>(parsed.yLen))};
    char secret[64];
    char x[1024];
    char shared[1024];
    keyex_make_secret(secret, sizeof secret);
    // Diffie-Hellman: `x` is g to the power of the secret modulo p and goes to the server, while
    // `shared` is the server's y to the same power and is never sent. Both sides derive the cipher
    // key from that shared value.
    if (keyex_modexp_hex(fields[0].c_str(), fields[1].c_str(), secret, x, sizeof x) != 0 ||
        keyex_modexp_hex(fields[2].c_str(), fields[1].c_str(), secret, shared, sizeof shared) != 0)
        return problem = "modular exponentiation failed", false;
    unsigned char key[8] = {};
    tp_keyex_key_from_secret(shared, key, sizeof key);
    tp_blowfish_init(&m_cipher, key, sizeof key);
    char value[1100];
    const int length = tp_keyex_build_client_value(value, sizeof value, x);
    return sendBytes(std::string(value, static_cast<std::size_t>(length))) ||
           (problem = "cannot send client value", false);
}

bool RawBillingClient::sendMessage(const std::string& payload) {
    const std::string record = sealMessage(payload);
    return !record.empty() && sendBytes(record);
}

std::string RawBillingClient::sealMessage(const std::string& payload) {
    std::string framed;
    // The length goes first, high byte first: a payload of 300 bytes starts with 01 2C. Two bytes
    // hold at most 65535, so the payload must not be longer.
    framed += static_cast<char>(payload.size() >> 8);
    framed += static_cast<char>(payload.size() & 0xFF);
    framed += payload;
    std::vector<char> record(TP_BF_MAX_RECORD);
    const int size = tp_bf_record_encode(&m_cipher, framed.data(), static_cast<int>(framed.size()),
                                         record.data(), static_cast<int>(record.size()));
    // An empty string means that the encoder failed; sendMessage then sends nothing.
    return size > 0 ? std::string(record.data(), static_cast<std::size_t>(size)) : std::string();
}

// Messages and cipher records need not line up: one record may hold several messages, or a message
// may span several records. So `m_plain` is looked at first, and another record is read only when
// it holds no complete message. The time-out starts afresh for each header and each body.
bool RawBillingClient::readMessage(std::string& payload, std::chrono::milliseconds timeout) {
    while (true) {
        if (m_plain.size() >= 2) {
            const std::size_t length = (static_cast<std::uint8_t>(m_plain[0]) << 8) |
                                       static_cast<std::uint8_t>(m_plain[1]);
            // With a length of 5, for instance, seven bytes must be there: the two of the length
            // and the payload.
            if (m_plain.size() >= 2 + length) {
                payload = m_plain.substr(2, length);
                m_plain.erase(0, 2 + length);
                return true;
            }
        }
        std::string header;
        std::string body;
        if (!readExact(8, header, timeout))
            return false;
        const std::uint32_t padded = be32(header, 0);
        const std::uint32_t n = be32(header, 4);
        // Checked before the body is read, so a wild length is not waited for. Blowfish works on
        // blocks of 8 bytes, hence the multiple of 8, and `n` may not exceed `padded`, or the
        // append below would read past the block. For example, 13 real bytes may come in 16 padded
        // ones.
        if (padded > TP_BF_MAX_PADDED || padded % 8 != 0 || n > padded ||
            !readExact(padded, body, timeout))
            return false;
        std::vector<unsigned char> block(body.begin(), body.end());
        tp_blowfish_decrypt_ecb(&m_cipher, block.data(), static_cast<int>(block.size()));
        m_plain.append(reinterpret_cast<const char*>(block.data()), n);
    }
}

// Whatever the server still sends is read and thrown away, so no messages can be expected from
// this connection afterwards.
bool RawBillingClient::closedByServer(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd fd{m_fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        // An orderly close gives 0, and a reset gives an error that counts as closed too; EINTR
        // and EAGAIN only lead to another wait.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
}

// For "alice", "secret" and 3 this gives 22 bytes: the type, four zero bytes, 1 + 5 for the user,
// 1 + 6 for the password and 4 for the game code. Each text length is a single byte, so neither
// text may be longer than 255.
std::string loginRequestBytes(const std::string& user, const std::string& password, int gameCode) {
    std::string m;
    m += static_cast<char>(10);
    // The explicit length is needed, as a plain C string would end at the first zero byte.
    m += std::string("\0\0\0\0", 4);
    m += static_cast<char>(user.size());
    m += user;
    m += static_cast<char>(password.size());
    m += password;
    for (int shift = 24; shift >= 0; shift -= 8)
        m += static_cast<char>((static_cast<unsigned>(gameCode) >> shift) & 0xFF);
    return m;
}

bool loginResultCode(const std::string& answer, std::int32_t& result) {
    if (answer.size() < 9 || answer[0] != 11)
        return false;
    // The code follows the type byte and four bytes that are skipped here. FF FF FF F5 becomes -11
    // through the cast to a signed type.
    result = static_cast<std::int32_t>(be32(answer, 5));
    return true;
}

std::string rawLogin(int port, const std::string& user, const std::string& password,
                     std::chrono::milliseconds timeout, const std::string& source) {
    RawBillingClient client(port, source);
    std::string problem;
    // When the connection itself failed, `problem` is still empty and the text ends after the
    // colon.
    if (!client.connected() || !client.keyExchange(problem))
        return "no key exchange: " + problem;
    return loginOn(client, user, password, timeout);
}

std::string loginOn(RawBillingClient& client, const std::string& user, const std::string& password,
                    std::chrono::milliseconds timeout) {
    std::string answer;
    if (!client.sendMessage(loginRequestBytes(user, password, 3)) ||
        !client.readMessage(answer, timeout))
        return "no answer";
    std::int32_t result = 0;
    if (!loginResultCode(answer, result))
        return "not a login result";
    return "result " + std::to_string(result);
}

std::string loopbackAddress(int n) {
    // Adding to the whole 32-bit address lets the last part carry over: 255 gives 127.0.1.0.
    const std::uint32_t host = 0x7F000001u + static_cast<std::uint32_t>(n);
    return std::to_string(host >> 24) + "." + std::to_string((host >> 16) & 0xFF) + "." +
           std::to_string((host >> 8) & 0xFF) + "." + std::to_string(host & 0xFF);
}

std::string bigEndian32(std::uint32_t value) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((value >> shift) & 0xFF);
    return s;
}

std::string clientHelloBytes() {
    return bigEndian32(1) + bigEndian32(8);
}

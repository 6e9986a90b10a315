/*
 * Plays the server for the transport tests over a real loopback socket, in the same thread as the
 * client under test. Since the client advances only when it is ticked, the reads here poll without
 * blocking and tick between polls. A session runs from accept through the key exchange to cipher
 * records: makeHello leaves the secret and key length behind, completeHandshake turns them into
 * the two cipher states, and record and readRecord depend on those states.
 */
#include "tests/launcher/transport/LoopbackPeer.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The condition is tested after a tick, so at least one tick runs even if it already holds. Tests
// that count ticks call tp_tick themselves.
bool tickUntil(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < giveUp) {
        tp_tick();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

LoopbackPeer::LoopbackPeer() {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    address.sin_port = 0;
    bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_listen, 4);
    socklen_t len = sizeof address;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &len);
    m_port = ntohs(address.sin_port);
}

LoopbackPeer::~LoopbackPeer() {
    closeConnection();
    if (m_listen >= 0) {
        close(m_listen);
    }
}

bool LoopbackPeer::accept() {
    pollfd p{m_listen, POLLIN, 0};
    // The wait is bounded so that a client that never connected gives false and not a hanging
    // test.
    if (poll(&p, 1, 5000) != 1) {
        return false;
    }
    m_fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    return m_fd >= 0;
}

// Asks recv for no more than the missing bytes, so whatever follows stays in the socket for the
// next read. An end of stream or an error stops the wait early, and the final size check then
// drops a partial result: two of four bytes give an empty string. Asking for 0 bytes also gives an
// empty string.
std::string LoopbackPeer::readExactly(int n) {
    std::string out;
    std::vector<char> chunk(65536);
    const bool ok = tickUntil([&] {
        pollfd p{m_fd, POLLIN, 0};
        while (static_cast<int>(out.size()) < n && poll(&p, 1, 0) == 1) {
            const ssize_t got = recv(m_fd, chunk.data(), static_cast<size_t>(n) - out.size(), 0);
            if (got <= 0) {
                return true;
            }
            out.append(chunk.data(), static_cast<size_t>(got));
        }
        return static_cast<int>(out.size()) >= n;
    });
    return ok && static_cast<int>(out.size()) == n ? out : std::string();
}

void LoopbackPeer::sendRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
        // connection into an error return, where SIGPIPE would end the test program.
        const ssize_t sent = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) {
            return;
        }
        done += static_cast<size_t>(sent);
    }
}

void LoopbackPeer::closeConnection() {
    if (m_fd >= 0) {
        close(m_fd);
        // Lets a test close early and the destructor call this again without closing a reused
        // descriptor.
        m_fd = -1;
    }
}

// Consumes the client's hello first, so it works once per connection. The secret made here must
// stay in m_secret until completeHandshake, because the public value sent to the client belongs to
// it.
std::string LoopbackPeer::makeHello(std::uint32_t status) {
    const std::string hello = readExactly(TP_KEYEX_HELLO_SIZE);
    std::uint32_t version = 0;
    std::uint32_t keyLen = 0;
    if (tp_keyex_parse_client_hello(hello.data(), static_cast<int>(hello.size()), &version,
                                    &keyLen) != TP_KEYEX_HELLO_SIZE) {
        return {};
    }
    m_keyLen = static_cast<int>(keyLen);
    char y[TP_KEYEX_MAX_TEXT + 1];
    keyex_make_secret(m_secret, sizeof m_secret);
    keyex_modexp_hex(TP_KEYEX_DEFAULT_G, TP_KEYEX_DEFAULT_P, m_secret, y, sizeof y);
    std::string out(2048, '\0');
    const int n = tp_keyex_build_server_hello(out.data(), static_cast<int>(out.size()), status,
                                              TP_KEYEX_DEFAULT_G, TP_KEYEX_DEFAULT_P, y);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool LoopbackPeer::completeHandshake() {
    const std::string lengthWord = readExactly(4);
    if (lengthWord.size() != 4) {
        return false;
    }
    const auto* u = reinterpret_cast<const unsigned char*>(lengthWord.data());
    const int xLen = u[0] << 24 | u[1] << 16 | u[2] << 8 | u[3];
    // The parser expects the length word in front of the text, so the word read ahead is joined on
    // again.
    const std::string value = lengthWord + readExactly(xLen);
    char x[TP_KEYEX_MAX_TEXT + 1];
    if (tp_keyex_parse_client_value(value.data(), static_cast<int>(value.size()), x, sizeof x) <=
        0) {
        return false;
    }
    unsigned char key[64] = {};
    if (tp_keyex_shared_key(x, TP_KEYEX_DEFAULT_P, m_secret, key, m_keyLen) <= 0) {
        return false;
    }
    return tp_blowfish_init(&m_encoder, key, m_keyLen) == 0 &&
           tp_blowfish_init(&m_decoder, key, m_keyLen) == 0;
}

bool LoopbackPeer::handshake(const std::function<void(const std::string&)>& sendHello) {
    const std::string hello = makeHello();
    if (hello.empty()) {
        return false;
    }
    if (sendHello) {
        sendHello(hello);
    } else {
        sendRaw(hello);
    }
    // The client's value answers the server hello, so this has to come after the sending.
    return completeHandshake();
}

std::string LoopbackPeer::record(const std::string& plain) {
    std::string out(TP_BF_MAX_RECORD, '\0');
    const int n = tp_bf_record_encode(&m_encoder, plain.data(), static_cast<int>(plain.size()),
                                      out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool LoopbackPeer::readRecord(std::string* plain) {
    const std::string header = readExactly(TP_BF_RECORD_HEADER);
    if (header.size() != TP_BF_RECORD_HEADER) {
        return false;
    }
    const auto* u = reinterpret_cast<const unsigned char*>(header.data());
    // The first header word is the padded length, in clear and most significant byte first; it
    // tells how much to read before decoding.
    const int padded = u[0] << 24 | u[1] << 16 | u[2] << 8 | u[3];
    const std::string whole = header + readExactly(padded);
    plain->assign(TP_BF_MAX_PAYLOAD, '\0');
    int n = 0;
    const int used = tp_bf_record_decode(&m_decoder, whole.data(), static_cast<int>(whole.size()),
                                         plain->data(), static_cast<int>(plain->size()), &n);
    if (used != static_cast<int>(whole.size())) {
        return false;
    }
    // n is the payload length without the padding.
    plain->resize(static_cast<size_t>(n));
    return true;
}

std::string frame16(const std::string& payload) {
    char header[2];
    tp_frame16_header(header, static_cast<int>(payload.size()));
    return std::string(header, 2) + payload;
}

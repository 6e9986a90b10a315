// A player's line on loopback: a TCP relay from 127.0.0.1:LISTEN to 127.0.0.1:UPSTREAM that
// holds every byte for half the round trip in each direction and lets all connections
// together through one bandwidth cap per direction, so parallel downloads share the line as
// they would at home. Connection setup pays a round trip too: the upstream side is only
// dialled one delay after the accept, and the client's first bytes leave as if sent after the
// handshake's answer came back.
//
// Usage: link_simulator LISTEN_PORT UPSTREAM_PORT RTT_MS MBIT_PER_S [STATS_FILE]
//   LISTEN_PORT 0 picks a free port; the port is printed on the first line of stdout.
//   MBIT_PER_S 0 leaves the bandwidth unlimited.
//   STATS_FILE, when given, is rewritten every 100 ms and at exit with one line
//   "DOWN_BYTES UP_BYTES CONNECTIONS": the bytes delivered to clients, the bytes delivered
//   to the upstream server, and the connections accepted so far.
// SIGTERM or SIGINT ends it; the totals go to stdout.
//
// Single-threaded around ppoll: at 100 Mbit/s the relay takes about 5 % of one core, far
// from what it measures.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

using Nanos = std::int64_t;
constexpr Nanos kMillisecond = 1'000'000;
// Bytes taken from a sender in one read. Small enough that the line's bursts stay near a
// millisecond at 100 Mbit/s, large enough that the relay does not spin at that rate.
constexpr std::size_t kReadSize = 16 * 1024;
constexpr Nanos kStatsPeriod = 100 * kMillisecond;

volatile std::sig_atomic_t stopRequested = 0;
void onStopSignal(int) {
    stopRequested = 1;
}

Nanos now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The line's capacity in one direction, shared by every connection. A read may take the
// tokens below zero; the next one waits until they are paid back, so the average is exact
// while a single read is never split.
struct Bucket {
    double bytesPerNano = 0; // 0: unlimited
    double tokens = kReadSize;
    Nanos last = 0;

    void refill(Nanos t) {
        if (bytesPerNano > 0) {
            tokens =
                std::min<double>(kReadSize, tokens + static_cast<double>(t - last) * bytesPerNano);
        }
        last = t;
    }
    bool open() const { return bytesPerNano <= 0 || tokens > 0; }
    void take(std::size_t n) {
        if (bytesPerNano > 0) {
            tokens -= static_cast<double>(n);
        }
    }
    Nanos reopensAt(Nanos t) const { return t + static_cast<Nanos>(-tokens / bytesPerNano) + 1000; }
};

struct Chunk {
    Nanos release;
    std::vector<char> data;
    std::size_t offset = 0;
    bool eof = false;
};

struct Direction {
    std::deque<Chunk> queue;
    std::size_t queued = 0;
    bool sourceEnded = false;  // the sender closed or failed: an end marker is queued
    bool endDelivered = false; // the receiver was shut down for writing after the delay
    bool receiverFull = false; // the last send would block
    std::uint64_t* delivered = nullptr;
};

struct Connection {
    int client = -1;
    int server = -1;
    Nanos accepted = 0;
    Nanos dialAt = 0;
    bool dialling = false;
    bool connected = false;
    bool dead = false;
    Direction up;   // client to server
    Direction down; // server to client
};

struct Options {
    int listenPort = 0;
    int upstreamPort = 0;
    Nanos delay = 0; // one way
    double bytesPerNano = 0;
    std::string statsFile;
};

struct Totals {
    std::uint64_t down = 0;
    std::uint64_t up = 0;
    std::uint64_t connections = 0;
};

void setNoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void writeStats(const std::string& path, const Totals& totals) {
    if (path.empty()) {
        return;
    }
    // Readers poll the file while a run goes on: replace it whole, never show half a line.
    const std::string temporary = path + ".new";
    if (FILE* f = std::fopen(temporary.c_str(), "w")) {
        std::fprintf(f, "%llu %llu %llu\n", static_cast<unsigned long long>(totals.down),
                     static_cast<unsigned long long>(totals.up),
                     static_cast<unsigned long long>(totals.connections));
        std::fclose(f);
        std::rename(temporary.c_str(), path.c_str());
    }
}

// Sends what the delay has released; shuts the receiver for writing once the sender's end
// comes due.
void flush(Connection& c, Direction& d, int receiver, Nanos t) {
    d.receiverFull = false;
    while (!d.queue.empty() && d.queue.front().release <= t) {
        Chunk& chunk = d.queue.front();
        if (chunk.eof) {
            shutdown(receiver, SHUT_WR);
            d.endDelivered = true;
            d.queue.pop_front();
            continue;
        }
        const std::size_t left = chunk.data.size() - chunk.offset;
        const ssize_t n =
            send(receiver, chunk.data.data() + chunk.offset, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                d.receiverFull = true;
            } else if (errno != EINTR) {
                c.dead = true; // the receiver is gone: so is the connection
            }
            return;
        }
        *d.delivered += static_cast<std::uint64_t>(n);
        d.queued -= static_cast<std::size_t>(n);
        chunk.offset += static_cast<std::size_t>(n);
        if (chunk.offset == chunk.data.size()) {
            d.queue.pop_front();
        }
    }
}

// Takes one read's worth from the sender and stamps it with the time it may leave.
void receive(Direction& d, int sender, Bucket& bucket, Nanos release, std::size_t limit) {
    const std::size_t room = std::min(kReadSize, limit - std::min(limit, d.queued));
    if (room == 0 || !bucket.open()) {
        return;
    }
    Chunk chunk{release, std::vector<char>(room)};
    const ssize_t n = recv(sender, chunk.data.data(), room, MSG_DONTWAIT);
    if (n > 0) {
        chunk.data.resize(static_cast<std::size_t>(n));
        bucket.take(static_cast<std::size_t>(n));
        d.queued += static_cast<std::size_t>(n);
        d.queue.push_back(std::move(chunk));
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    // An orderly close or a reset: either way the far side sees the end one delay later.
    d.sourceEnded = true;
    d.queue.push_back(Chunk{release, {}, 0, true});
}

bool parseOptions(int argc, char** argv, Options& options) {
    if (argc < 5 || argc > 6) {
        return false;
    }
    char* end = nullptr;
    auto number = [&](const char* text) {
        const double value = std::strtod(text, &end);
        return (*end == '\0' && value >= 0) ? value : -1.0;
    };
    const double listen = number(argv[1]);
    const double upstream = number(argv[2]);
    const double rttMs = number(argv[3]);
    const double mbit = number(argv[4]);
    if (listen < 0 || listen > 65535 || upstream < 1 || upstream > 65535 || rttMs < 0 || mbit < 0) {
        return false;
    }
    options.listenPort = static_cast<int>(listen);
    options.upstreamPort = static_cast<int>(upstream);
    options.delay = static_cast<Nanos>(rttMs * kMillisecond / 2);
    options.bytesPerNano = mbit * 1e6 / 8 / 1e9;
    if (argc == 6) {
        options.statsFile = argv[5];
    }
    return true;
}

int openListener(int port, int& chosen) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = loopback(port);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 512) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    chosen = ntohs(address.sin_port);
    return fd;
}

void dial(Connection& c, int upstreamPort) {
    c.dialling = true;
    c.server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.server < 0) {
        c.dead = true;
        return;
    }
    setNoDelay(c.server);
    const sockaddr_in address = loopback(upstreamPort);
    if (connect(c.server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        c.connected = true;
    } else if (errno != EINPROGRESS) {
        c.dead = true;
    }
}

void finishDial(Connection& c) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(c.server, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        c.dead = true;
    } else {
        c.connected = true;
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s LISTEN_PORT UPSTREAM_PORT RTT_MS MBIT_PER_S [STATS_FILE]\n",
                     argv[0]);
        return 2;
    }
    int port = 0;
    const int listener = openListener(options.listenPort, port);
    if (listener < 0) {
        std::perror("listen");
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    std::printf("%d\n", port);
    std::fflush(stdout);

    const Nanos delay = options.delay;
    // Bytes a direction of one connection may hold: twice what is in flight at full speed,
    // so the relay is never what limits one connection, while a sender still meets back
    // pressure when its receiver stops reading.
    const std::size_t perDirectionLimit =
        static_cast<std::size_t>(2 * options.bytesPerNano * static_cast<double>(delay)) +
        256 * 1024;
    Totals totals;
    Bucket upLine, downLine;
    upLine.bytesPerNano = downLine.bytesPerNano = options.bytesPerNano;
    upLine.last = downLine.last = now();
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<pollfd> fds;
    std::size_t rotation = 0;
    Nanos nextStats = now();

    while (!stopRequested) {
        Nanos t = now();
        upLine.refill(t);
        downLine.refill(t);
        for (auto& c : connections) {
            if (!c->dialling && t >= c->dialAt) {
                dial(*c, options.upstreamPort);
            }
            if (c->connected && !c->dead) {
                flush(*c, c->up, c->server, t);
            }
            if (!c->dead) {
                flush(*c, c->down, c->client, t);
            }
        }
        std::erase_if(connections, [](const std::unique_ptr<Connection>& c) {
            const bool finished = c->dead || (c->up.endDelivered && c->down.endDelivered);
            if (finished) {
                close(c->client);
                if (c->server >= 0) {
                    close(c->server);
                }
            }
            return finished;
        });
        if (t >= nextStats) {
            writeStats(options.statsFile, totals);
            nextStats = t + kStatsPeriod;
        }

        // What to wait for, and until when.
        Nanos wake = nextStats;
        fds.assign(1, pollfd{listener, POLLIN, 0});
        for (auto& c : connections) {
            short clientEvents = 0, serverEvents = 0;
            const bool upReads = !c->up.sourceEnded && c->up.queued < perDirectionLimit;
            const bool downReads =
                c->connected && !c->down.sourceEnded && c->down.queued < perDirectionLimit;
            if (upReads && upLine.open()) {
                clientEvents |= POLLIN;
            } else if (upReads) {
                wake = std::min(wake, upLine.reopensAt(t));
            }
            if (downReads && downLine.open()) {
                serverEvents |= POLLIN;
            } else if (downReads) {
                wake = std::min(wake, downLine.reopensAt(t));
            }
            if (c->down.receiverFull) {
                clientEvents |= POLLOUT;
            } else if (!c->down.queue.empty()) {
                wake = std::min(wake, c->down.queue.front().release);
            }
            if (c->dialling && !c->connected) {
                serverEvents |= POLLOUT;
            } else if (c->up.receiverFull) {
                serverEvents |= POLLOUT;
            } else if (!c->up.queue.empty()) {
                wake = std::min(wake, c->up.queue.front().release);
            }
            if (!c->dialling) {
                wake = std::min(wake, c->dialAt);
            }
            // A descriptor asked for nothing is left out: a hung-up one would wake us forever.
            fds.push_back(pollfd{clientEvents ? c->client : -1, clientEvents, 0});
            fds.push_back(pollfd{serverEvents ? c->server : -1, serverEvents, 0});
        }
        const Nanos wait = std::max<Nanos>(0, wake - t);
        const timespec timeout{static_cast<time_t>(wait / 1'000'000'000),
                               static_cast<long>(wait % 1'000'000'000)};
        if (ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0 && errno != EINTR) {
            std::perror("ppoll");
            break;
        }

        t = now();
        upLine.refill(t);
        downLine.refill(t);
        // Start with a different connection each round so none gets the line to itself.
        const std::size_t count = connections.size();
        rotation = count ? (rotation + 1) % count : 0;
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t i = (rotation + k) % count;
            Connection& c = *connections[i];
            const short clientReady = fds[1 + 2 * i].revents;
            const short serverReady = fds[1 + 2 * i + 1].revents;
            if (serverReady && c.dialling && !c.connected) {
                finishDial(c);
                continue;
            }
            if (clientReady & (POLLIN | POLLHUP | POLLERR)) {
                // Until the handshake's round trip is over the client could not have sent.
                const Nanos sent = std::max(t, c.accepted + 2 * delay);
                receive(c.up, c.client, upLine, sent + delay, perDirectionLimit);
            }
            if (serverReady & (POLLIN | POLLHUP | POLLERR)) {
                receive(c.down, c.server, downLine, t + delay, perDirectionLimit);
            }
        }
        if (fds[0].revents & POLLIN) {
            for (;;) {
                const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    break;
                }
                setNoDelay(fd);
                auto c = std::make_unique<Connection>();
                c->client = fd;
                c->accepted = t;
                c->dialAt = t + delay;
                c->up.delivered = &totals.up;
                c->down.delivered = &totals.down;
                connections.push_back(std::move(c));
                ++totals.connections;
            }
        }
    }

    writeStats(options.statsFile, totals);
    std::printf("down %llu bytes, up %llu bytes, %llu connections\n",
                static_cast<unsigned long long>(totals.down),
                static_cast<unsigned long long>(totals.up),
                static_cast<unsigned long long>(totals.connections));
    return 0;
}

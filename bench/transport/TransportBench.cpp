// Throughput of the cipher records against OpenSSL's Blowfish in ECB mode, and the cost of
// a service tick when nothing happens.

// OpenSSL's Blowfish is the yardstick only; its API is deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <benchmark/benchmark.h>

#include <openssl/blowfish.h>

#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "launcher/transport/tp.h"

namespace {

// Shared by the transport's cipher and OpenSSL's, so both work with a key of the same length and
// value.
const unsigned char kKey[8] = {0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE};

// Key setup and buffers lie outside the loop, so a pass costs one record. The output buffer has
// the size of the largest record and serves for both payload sizes.
void BM_TransportRecordEncode(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    tp_blowfish bf;
    tp_blowfish_init(&bf, kKey, sizeof kKey);
    std::string plain(static_cast<size_t>(n), 'p');
    std::vector<char> out(TP_BF_MAX_RECORD);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tp_bf_record_encode(&bf, plain.data(), n, out.data(), static_cast<int>(out.size())));
        // Makes the compiler treat the output buffer as read, so the writes into it cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_TransportRecordEncode)->Arg(32752)->Arg(1024);

// Encodes one record up front and decodes that same record in each pass. The size returned by the
// encoder is the record's length on the wire, while n is the payload, and plain is reused as the
// output buffer.
void BM_TransportRecordDecode(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    tp_blowfish bf;
    tp_blowfish_init(&bf, kKey, sizeof kKey);
    std::string plain(static_cast<size_t>(n), 'p');
    std::vector<char> wire(TP_BF_MAX_RECORD);
    const int size =
        tp_bf_record_encode(&bf, plain.data(), n, wire.data(), static_cast<int>(wire.size()));
    int payload = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tp_bf_record_decode(&bf, wire.data(), size, plain.data(), n, &payload));
        benchmark::ClobberMemory();
    }
    // Counts payload bytes only, as the other two cipher benchmarks do, so padding does not raise
    // one rate over another.
    state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_TransportRecordDecode)->Arg(32752)->Arg(1024);

void BM_OpenSslBlowfishEcb(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    BF_KEY key;
    BF_set_key(&key, sizeof kKey, kKey);
    std::vector<unsigned char> data(static_cast<size_t>(tp_bf_padded_length(n)), 'p');
    for (auto _ : state) {
        // BF_ecb_encrypt handles exactly one block of 8 bytes per call, hence the step. Encryption
        // is in place, so each pass works on the output of the previous one.
        for (size_t i = 0; i < data.size(); i += 8) {
            BF_ecb_encrypt(&data[i], &data[i], &key, BF_ENCRYPT);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_OpenSslBlowfishEcb)->Arg(32752)->Arg(1024);

// The launcher's transport settings, without the adaptive wait so that the figure is the
// CPU cost of one pass rather than the time it deliberately sleeps.
void startTransport() {
    tp_set_verbose_mode(-1);
    tp_initialize();
    tp_set_idle_wait(0);
}

void BM_TickIdleNoConnection(benchmark::State& state) {
    startTransport();
    tcpcontext* ctx =
        tp_tcpcontext_create(0, "0.0.0.0", 0, 1, 32768, 32768, 31536000, 1, 8, 0, 0, 0);
    for (auto _ : state) {
        tp_tick();
    }
    // The context is released while the transport is still initialised; tp_finalize() then undoes
    // startTransport(), so the next benchmark starts afresh.
    tp_tcpcontext_cleanup(ctx);
    tp_finalize();
}
BENCHMARK(BM_TickIdleNoConnection)->Unit(benchmark::kMicrosecond);

void BM_TickIdleOneConnection(benchmark::State& state) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, so the kernel picks a free one and getsockname() below
    // reads it back for the connect.
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    socklen_t len = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len);

    startTransport();
    // Unencrypted, so that no key exchange is left waiting on the connection.
    tcpcontext* ctx =
        tp_tcpcontext_create(0, "0.0.0.0", 0, 1, 32768, 32768, 31536000, 0, 8, 0, 0, 0);
    const conn_t ct = tcpcontext_connect(ctx, "127.0.0.1", ntohs(address.sin_port));
    // The kernel completes the connection from the listener's backlog, so one thread can play both
    // ends: connect first, accept afterwards.
    const int peer = accept(listener, nullptr, nullptr);
    if (!tp_conn_is_valid(ct) || peer < 0) {
        // After this call the loop below makes no pass, but control still reaches the cleanup at
        // the end.
        state.SkipWithError("cannot open a loopback connection");
    }
    for (auto _ : state) {
        tp_tick();
    }
    tp_tcpcontext_cleanup(ctx);
    tp_finalize();
    // The peer stays open and silent until the ticks are over, because closing it earlier would
    // give them a disconnect to handle.
    close(peer);
    close(listener);
}
BENCHMARK(BM_TickIdleOneConnection)->Unit(benchmark::kMicrosecond);

} // namespace

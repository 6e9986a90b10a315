// Feeds arbitrary bytes to the cipher-record decoder as a stream: every complete record is
// deciphered and must round-trip through the encoder.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "launcher/transport/tp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tp_blowfish bf = [] {
        tp_blowfish state;
        const unsigned char key[8] = {'f', 'u', 'z', 'z', 'k', 'e', 'y', '!'};
        tp_blowfish_init(&state, key, sizeof key);
        return state;
    }();
    static std::vector<char> plain(TP_BF_MAX_PADDED);
    static std::vector<char> again(TP_BF_MAX_RECORD);
    static std::vector<char> back(TP_BF_MAX_PADDED);

    const char* in = reinterpret_cast<const char*>(data);
    int avail = static_cast<int>(size);
    while (avail > 0) {
        int n = -1;
        const int used =
            tp_bf_record_decode(&bf, in, avail, plain.data(), static_cast<int>(plain.size()), &n);
        if (used <= 0) {
            break;
        }
        if (used > avail || n < 0 || n > used - 8) {
            __builtin_trap();
        }
        // n == P is allowed by the decoder but never produced by the encoder.
        if (n <= TP_BF_MAX_PAYLOAD) {
            const int size2 = tp_bf_record_encode(&bf, plain.data(), n, again.data(),
                                                  static_cast<int>(again.size()));
            int n2 = -1;
            if (size2 <= 0 ||
                tp_bf_record_decode(&bf, again.data(), size2, back.data(),
                                    static_cast<int>(back.size()), &n2) != size2 ||
                n2 != n || std::memcmp(back.data(), plain.data(), static_cast<size_t>(n)) != 0) {
                __builtin_trap();
            }
        }
        in += used;
        avail -= used;
    }
    return 0;
}

// Feeds arbitrary bytes to the key-exchange parsers: the server hello the client reads (also
// in growing prefixes, which must never complete early) and the two client messages a
// server reads. Small group values are run through the modular exponentiation too.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "launcher/transport/tp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tp_set_verbose_mode(-1);
    const char* in = reinterpret_cast<const char*>(data);
    const int avail = static_cast<int>(size);

    tp_keyex_server_hello hello{};
    const int total = tp_keyex_parse_server_hello(in, avail, &hello);
    if (total > avail) {
        __builtin_trap();
    }
    if (total > 0) {
        for (int cut = total - 1; cut >= 0 && cut >= total - 64; --cut) {
            tp_keyex_server_hello early{};
            if (tp_keyex_parse_server_hello(in, cut, &early) != 0) {
                __builtin_trap();
            }
        }
        const std::string g(hello.g, static_cast<size_t>(hello.gLen));
        const std::string p(hello.p, static_cast<size_t>(hello.pLen));
        const std::string y(hello.y, static_cast<size_t>(hello.yLen));
        if (p.size() <= 64) {
            char out[TP_KEYEX_MAX_TEXT + 1];
            keyex_modexp_hex(g.c_str(), p.c_str(), "1234567", out, sizeof out);
            unsigned char key[8] = {};
            tp_keyex_shared_key(y.c_str(), p.c_str(), "89abcdef", key, sizeof key);
        }
    }

    std::uint32_t version = 0;
    std::uint32_t keyLen = 0;
    tp_keyex_parse_client_hello(in, avail, &version, &keyLen);
    char x[TP_KEYEX_MAX_TEXT + 1];
    const int used = tp_keyex_parse_client_value(in, avail, x, sizeof x);
    if (used > avail || (used > 0 && std::strlen(x) > static_cast<size_t>(used - 4))) {
        __builtin_trap();
    }

    std::string text(in, size);
    unsigned char key[56];
    const int written = tp_keyex_key_from_secret(text.c_str(), key, sizeof key);
    if (written < 0 || written > static_cast<int>(sizeof key)) {
        __builtin_trap();
    }
    return 0;
}

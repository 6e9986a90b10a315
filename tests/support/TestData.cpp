#include "tests/support/TestData.h"

#include <random>

std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xff);
    return bytes;
}

std::string wordyText(std::size_t count, unsigned seed) {
    static const char* const kWords[] = {"patch", "region", "galaxy",  "billing", "launcher",
                                         "zip",   "digest", "orben",   "update",  "client",
                                         "42",    "server", "version", "\n",      "file"};
    std::mt19937 generator(seed);
    std::string text;
    text.reserve(count + 16);
    while (text.size() < count) {
        text += kWords[generator() % (sizeof kWords / sizeof kWords[0])];
        text += ' ';
        if (generator() % 7 == 0)
            text += std::to_string(generator() % 100000);
    }
    text.resize(count);
    return text;
}

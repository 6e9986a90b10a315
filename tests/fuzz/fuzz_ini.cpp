// An INI file of any bytes, read and then written with a section, key and value of any
// bytes: reads end in a value, a write is refused or reads back, and a refused write leaves
// the file as it was.
#include "platform/Ini.h"
#include "tests/fuzz/FuzzInput.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

std::string readBack(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string file = fuzzScratchFolder("fuzz_ini") + "/Marvosa.ini";
    const std::vector<std::string> fields = fuzzFields(data, size, 4);
    const std::string& section = fields[0];
    const std::string& key = fields[1];
    const std::string& value = fields[2];
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << fields[3];
    }
    getPrivateProfileInt(section, key, 0, file);
    getPrivateProfileString(section, key, "", file);

    std::string error;
    if (writePrivateProfileString(section, key, value, file, &error)) {
        // What was written is found again under the same names: a missing key would give
        // each default back.
        if (getPrivateProfileString(section, key, "a", file) == "a" &&
            getPrivateProfileString(section, key, "b", file) == "b")
            std::abort();
    } else if (readBack(file) != fields[3] || error.empty()) {
        std::abort();
    }
    return 0;
}

// A registry hive of any bytes, read and then changed with a key, value name and value of
// any bytes: reads end in a result, and a value that was written reads back exactly.
#include "platform/Registry.h"
#include "tests/fuzz/FuzzInput.h"

#include <cstdlib>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string hive = [] {
        const std::string folder = fuzzScratchFolder("fuzz_registry");
        // For the whole fuzzing process, once: there is no end of a test to undo it at.
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        return folder + "/orben/registry";
    }();
    const std::vector<std::string> fields = fuzzFields(data, size, 4);
    const std::string& key = fields[0];
    const std::string& name = fields[1];
    const std::string& value = fields[2];
    // The first change creates the folder; later inputs replace the hive's bytes.
    registry::keyExists("");
    registry::createKey("Software");
    {
        std::ofstream out(hive, std::ios::binary | std::ios::trunc);
        out << fields[3];
    }
    registry::keyExists(key);
    registry::readString(key, name);
    registry::subKeys(key);
    registry::valueNames(key);

    std::string error;
    const registry::Result created = registry::createKey(key, &error);
    if (created == registry::Result::Ok &&
        registry::writeString(key, name, value, &error) == registry::Result::Ok &&
        registry::readString(key, name) != value)
        std::abort();
    if (created == registry::Result::Refused && error.empty())
        std::abort();
    return 0;
}

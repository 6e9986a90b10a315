#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Splits a fuzz input into `count` texts at the unit separator 0x1F; the last one takes the
// rest, missing ones are empty. Lets one input carry a name, a value and a file together.
inline std::vector<std::string> fuzzFields(const std::uint8_t* data, std::size_t size,
                                           std::size_t count) {
    std::vector<std::string> fields(count);
    std::size_t field = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0x1F && field + 1 < count)
            ++field;
        else
            fields[field].push_back(static_cast<char>(data[i]));
    }
    return fields;
}

// A folder of its own for the whole fuzz run, under the system's temporary folder.
std::string fuzzScratchFolder(const char* name);

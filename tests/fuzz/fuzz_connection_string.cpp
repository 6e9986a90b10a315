// The accounts database's connection string: what the check lets through, libpq reads; what
// it refuses is described by position, without the string's bytes.
#include "tools/billing-server/ConnectionStringCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <libpq-fe.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> problem = connectionStringProblem(text);
    if (problem) {
        // The description is the check's own words: nothing from outside printable ASCII,
        // which a quoted password would bring in at least now and then.
        for (const char c : *problem)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                std::abort();
        return 0;
    }
    const bool uri = text.starts_with("postgresql://") || text.starts_with("postgres://");
    if (text.find('\0') != std::string::npos || (!uri && text.find('=') == std::string::npos))
        return 0; // a database name, not a connection string
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
    PQfreemem(error);
    if (!options)
        std::abort();
    PQconninfoFree(options);
    return 0;
}

// The billing server's configuration file as an operator might mistype it: settings or an
// error naming the line, never a crash or settings that break the server's own rules.
#include "tools/billing-server/ServerConfig.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const ServerConfig config = ServerConfig::parse(text, "fuzz.conf", "/etc/billing");
        if (config.primeHex.empty() ||
            config.accountsFile.empty() == config.accountsDatabase.empty() ||
            config.maxClientsPerAddress >= config.maxClients || config.port < 0 ||
            config.port > 65535)
            std::abort();
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()).rfind("fuzz.conf", 0) != 0)
            std::abort();
    }
    return 0;
}

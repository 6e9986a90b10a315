// Feeds arbitrary texts to the statement reader: every input ends in a result, a text that is
// read is the one text of its statement (written back byte for byte), and the signed part is
// exactly what the writer would sign.
#include "common/SignedStatement.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto parsed = parseSignedStatement(text)) {
        if (statementText(parsed->statement, parsed->signature) != text)
            std::abort();
        if (statementBody(parsed->statement) != parsed->signedPart)
            std::abort();
    }
    if (const auto seconds = parseUtcTime(text); seconds && utcTimeText(*seconds) != text)
        std::abort();
    return 0;
}

/*
 * Makes an open program handle from the embedded browser: one resource call gives the size, a
 * second fills the buffer, and sealedProgram builds the handle from those bytes or reports the
 * problem.
 */
#include "launcher/core/NewsBrowserProgram.h"

#include "launcher/core/EmbeddedResources.h"
#include "platform/SealedProgram.h"

#include <vector>

FileHandle preparedNewsBrowser(std::string* problem) {
    const long size = ReadResource(nullptr, kResourceNewsBrowser);
    if (size <= 0) {
        if (problem)
            *problem = "no news browser is built into the launcher";
        return {};
    }
    std::vector<char> bytes(static_cast<std::size_t>(size));
    ReadResource(bytes.data(), kResourceNewsBrowser);
    return sealedProgram("orben-news-browser", std::string_view(bytes.data(), bytes.size()),
                         problem);
}

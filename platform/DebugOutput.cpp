#include "platform/DebugOutput.h"

#include <string>
#include <unistd.h>

void debugOutput(std::string_view text) {
    std::string line(text);
    if (line.empty() || line.back() != '\n')
        line.push_back('\n');
    // One write per line, so that lines from several threads never interleave.
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t result = write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (result <= 0)
            return;
        written += static_cast<std::size_t>(result);
    }
}

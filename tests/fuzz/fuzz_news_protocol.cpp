// The lines the launcher and its news browser send each other, from any bytes in any pieces:
// every line handed on is whole and within the cap, commands carry sizes the window can
// take, and a report written for a text reads back as that text on one line.
#include "launcher/ui/news/NewsBrowserProtocol.h"
#include "tests/fuzz/FuzzInput.h"

#include <cstdlib>

namespace np = news_protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> fields = fuzzFields(data, size, 3);
    // The first field says where the stream is cut into reads.
    np::LineReader reader;
    std::string_view stream = fields[2];
    std::size_t cut = 0;
    while (!stream.empty()) {
        const std::size_t piece =
            fields[0].empty()
                ? stream.size()
                : 1 + static_cast<unsigned char>(fields[0][cut++ % fields[0].size()]) * 64;
        for (const std::string& line : reader.feed(stream.substr(0, piece))) {
            if (line.size() > np::kLineCap || line.find('\n') != std::string::npos)
                std::abort();
            if (const std::optional<np::Command> command = np::parseCommand(line);
                command && command->kind == np::Command::Kind::Size &&
                (command->width < 1 || command->width > np::kSizeCap || command->height < 1 ||
                 command->height > np::kSizeCap))
                std::abort();
            np::parseReport(line);
        }
        stream.remove_prefix(std::min(piece, stream.size()));
    }

    const std::string line = np::reportLine(np::kTitle, fields[1]);
    np::LineReader back;
    const std::vector<std::string> lines = back.feed(line);
    if (fields[1].size() + sizeof np::kTitle - 1 <= np::kLineCap) {
        if (lines.size() != 1)
            std::abort();
        const std::optional<np::Report> report = np::parseReport(lines[0]);
        if (!report || report->kind != np::Report::Kind::Title ||
            report->text.size() != fields[1].size())
            std::abort();
    } else if (!lines.empty()) {
        std::abort();
    }
    return 0;
}

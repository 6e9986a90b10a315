#include "launcher/core/LauncherCommandLine.h"

#include "common/HtmlLog.h"
#include "platform/Process.h"

#include <cstdlib>
#include <optional>

namespace {

// The decimal number right after `field`, as strtol reads it (0 when there is none). Values
// beyond the 32-bit range are cut to it rather than wrapped.
std::optional<long long> numberAfter(const std::string& upper, std::string_view field) {
    const std::size_t at = upper.find(field);
    if (at == std::string::npos)
        return std::nullopt;
    const char* start = upper.c_str() + at + field.size();
    return std::strtoll(start, nullptr, 10);
}

} // namespace

LauncherCommandLine parseLauncherCommandLine(std::string_view commandLine) {
    std::string upper(commandLine);
    for (char& c : upper)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;

    LauncherCommandLine result;
    if (const auto id = numberAfter(upper, "ID:"))
        result.waitProcessId = static_cast<std::uint32_t>(*id);
    if (const auto game = numberAfter(upper, "GAME:")) {
        long long number = *game;
        if (number > 2147483647LL)
            number = 2147483647LL;
        if (number < -2147483647LL - 1)
            number = -2147483647LL - 1;
        result.gameNumber = static_cast<int>(number);
        result.gameSectionPrefix = "Game" + std::to_string(result.gameNumber);
    }
    return result;
}

void waitForPredecessor(std::uint32_t processId) {
    if (processId == LauncherCommandLine::kNoProcess) {
        LogInfo("无更新参数，正常启动。");
        return;
    }
    if (processId == 0) {
        LogWarning("无效的命令行参数！");
        return;
    }
    LogInfo("命令行有效，程序已更新。");
    // Process identifiers on Linux are positive ints; anything larger cannot be running.
    if (processId <= 0x7FFFFFFFu)
        waitForProcessId(static_cast<int>(processId));
}

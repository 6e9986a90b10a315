// billing-probe: an operator's login check against a billing server.
#include <cstdio>
#include <iostream>
#include <string>

#include "launcher/session/GbkText.h"
#include "platform/Gbk.h"
#include "tools/billing-probe/LoginProbe.h"

namespace {

const char* const kUsage =
    "usage: billing-probe [--timeout-ms N] HOST PORT USER PASSWORD GAMECODE\n"
    "  PASSWORD '-' reads the password from standard input.\n"
    "  Prints result=, token=, gameid=NAME<TAB>STATE and billing= lines.\n"
    "  Exit 0: an answer arrived; 2: no answer; 1: usage error.\n";

constexpr int kExitAnswered = 0;
constexpr int kExitUsage = 1;
constexpr int kExitNoAnswer = 2;

// Returns the exit code, so that main can report a problem and leave in one statement.
int usage(const std::string& problem) {
    std::fprintf(stderr, "billing-probe: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

// The whole text must be a number: for "80x" stoll uses 2 of 3 characters, so the result is false.
// Empty text, plain words and numbers too large for long long make stoll throw, which also gives
// false. `value` may already hold an out-of-range number then, so use it only after true.
bool parseNumber(const std::string& text, long long low, long long high, long long& value) {
    try {
        std::size_t used = 0;
        value = std::stoll(text, &used);
        return used == text.size() && value >= low && value <= high;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    // Index of HOST: 1, or 3 when the option and its value come first.
    int first = 1;
    ProbeRequest request;
    if (argc > 1 && std::string(argv[1]) == "--timeout-ms") {
        long long ms = 0;
        if (argc < 3 || !parseNumber(argv[2], 1, 3600000, ms))
            return usage("--timeout-ms needs a number of milliseconds from 1 to 3600000");
        request.timeout = std::chrono::milliseconds(ms);
        first = 3;
    }
    // With the option, a full command line has argc 8, and 8 - 3 leaves the five operands.
    if (argc - first != 5)
        return usage("expected HOST PORT USER PASSWORD GAMECODE");
    long long port = 0;
    long long gameCode = 0;
    request.host = argv[first];
    if (!parseNumber(argv[first + 1], 1, 65535, port))
        return usage("PORT must be a number from 1 to 65535");
    // The range check above makes this cast lossless, as the one for the game code below.
    request.port = static_cast<std::uint16_t>(port);
    request.user = argv[first + 2];
    request.password = argv[first + 3];
    if (!parseNumber(argv[first + 4], INT32_MIN, INT32_MAX, gameCode))
        return usage("GAMECODE must be a whole number");
    request.gameCode = static_cast<std::int32_t>(gameCode);
    // Read only after the numbers have been checked, so a wrong PORT or GAMECODE is reported
    // without waiting for input. At the end of input the password stays empty and is refused
    // below.
    if (request.password == "-") {
        std::getline(std::cin, request.password);
        // Input with CRLF line ends leaves the '\r' behind, which would otherwise count as part of
        // the password.
        if (!request.password.empty() && request.password.back() == '\r')
            request.password.pop_back();
    }
    if (request.user.empty() || request.password.empty())
        return usage("USER and PASSWORD must not be empty");
    // The request carries GBK; a character GBK lacks would arrive as "?".
    if (!isWritableInGbk(request.user) || !isWritableInGbk(request.password))
        return usage("USER and PASSWORD must be writable in GBK (simplified Chinese, Latin "
                     "letters, digits and common signs)");
    // The launcher's request holds at most 40 bytes of name and 30 of password (in GBK).
    if (utf8ToGbk(request.user).size() > 40 || utf8ToGbk(request.password).size() > 30)
        return usage("USER is limited to 40 and PASSWORD to 30 bytes in GBK");

    const ProbeOutcome outcome = runLoginProbe(request);
    // The exit code tells only whether an answer came: a login that the server refuses with some
    // result code still exits with 0. Problems go to standard error, so standard output carries
    // nothing but answer lines.
    if (!outcome.answered) {
        std::fprintf(stderr, "billing-probe: no answer: %s\n", outcome.problem.c_str());
        return kExitNoAnswer;
    }
    std::fputs(formatAnswer(outcome.answer).c_str(), stdout);
    return kExitAnswered;
}

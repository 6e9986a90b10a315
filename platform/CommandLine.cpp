/*
 * Splits a command line into arguments, and quotes one argument so that splitting yields it again.
 * Backslashes are counted in runs, because their meaning depends on whether a quote follows. A
 * quote left open runs to the end of the text.
 */
#include "platform/Process.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

std::vector<std::string> splitCommandLine(std::string_view commandLine) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    const std::size_t size = commandLine.size();
    while (true) {
        while (i < size && isBlank(commandLine[i]))
            ++i;
        if (i >= size)
            break;

        std::string argument;
        bool quoted = false;
        // Blanks inside quotes belong to the argument, and a bare pair of quotes still yields an
        // empty one.
        while (i < size && (quoted || !isBlank(commandLine[i]))) {
            if (commandLine[i] == '\\') {
                std::size_t backslashes = 0;
                while (i < size && commandLine[i] == '\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < size && commandLine[i] == '"') {
                    // Each pair before a quote gives one backslash, and an odd one left over makes
                    // the quote literal: three give one backslash and a quote.
                    argument.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        argument.push_back('"');
                        ++i;
                    }
                    // An even count leaves the quote for the next pass, where it groups.
                } else {
                    argument.append(backslashes, '\\');
                }
            } else if (commandLine[i] == '"') {
                // Inside quotes, a doubled quote is a literal quote and the group goes on.
                if (quoted && i + 1 < size && commandLine[i + 1] == '"') {
                    argument.push_back('"');
                    i += 2;
                } else {
                    // The quote itself is dropped and the argument goes on, so a"b c"d becomes ab
                    // cd.
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument.push_back(commandLine[i]);
                ++i;
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string quoteCommandLineArgument(std::string_view argument) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Doubled to survive splitting, plus one to escape the quote: two backslashes become
            // five.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Backslashes right before the closing quote would escape it.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

/*
 * Walks the arguments once, turning each option and its value into a field of the caller's
 * `CommandLine` and stopping at the first mistake with a text for the user. Values that describe
 * an account gather in `line.change`, while the command option supplies the user they apply to, so
 * the two may come in any order. Fields set before a mistake stay set, so `line` is complete only
 * when the result is empty.
 */
#include "tools/billing-server/CommandLine.h"

#include <map>

#include "tools/billing-server/ConfigText.h"
#include "tools/billing-server/WireLimits.h"

namespace {

// The parse stores into `value` before the range is tested, so 70000 or "80x" given as a port
// changes the target even though the result is false.
template <typename T> bool parseNumberIn(const std::string& text, T low, T high, T& value) {
    return config_text::parseNumber(text, value) && value >= low && value <= high;
}

} // namespace

std::string parseCommandLine(int argc, char** argv, CommandLine& line) {
    const std::map<std::string, AccountCommand> commands = {
        {"--set-account", AccountCommand::Set},
        {"--change-account", AccountCommand::Change},
        {"--show-account", AccountCommand::Show}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Tested before the check for a value because it takes none. An engaged but empty list
        // differs from no list at all; emplacing it also drops the IDs of any earlier --gameid.
        if (arg == "--no-gameids") {
            line.change.gameIds.emplace();
            line.valuesGiven = true;
            continue;
        }
        // An unknown option in last place ends here too, before its name is looked up, hence the
        // double wording.
        if (i + 1 >= argc)
            return "option " + arg + " needs a value (or is unknown)";
        const std::string value = argv[++i];
        const bool isValue = arg == "--result" || arg == "--behaviour" || arg == "--token" ||
                             arg == "--billing" || arg == "--gameid";
        line.valuesGiven = line.valuesGiven || isValue;
        // The command's value is the user name. A second command is refused even when it repeats
        // the first.
        if (commands.count(arg)) {
            if (line.command != AccountCommand::None)
                return "give one of --set-account, --change-account and --show-account";
            line.command = commands.at(arg);
            line.change.user = value;
        } else if (arg == "--config") {
            line.configFile = value;
        } else if (arg == "--accounts") {
            line.accountsFile = value;
        } else if (arg == "--listen") {
            line.listen = value;
        } else if (arg == "--port") {
            if (!parseNumberIn(value, 0, 65535, line.port))
                return "port must be a number from 0 to 65535";
        } else if (arg == "--iterations") {
            if (!parseNumberIn(value, 1, 10000000, line.iterations))
                return "iterations must be a number from 1 to 10000000";
        } else if (arg == "--result") {
            std::int32_t result = 0;
            if (!config_text::parseNumber(value, result))
                return "result must be a whole number";
            line.change.result = result;
        } else if (arg == "--behaviour") {
            AccountBehaviour behaviour{};
            if (!parseAccountBehaviour(value, behaviour))
                return "behaviour must be answer, silent, close or malformed";
            line.change.behaviour = behaviour;
        } else if (arg == "--token") {
            if (!tokenProblem(value).empty())
                return tokenProblem(value);
            line.change.token = value;
        } else if (arg == "--billing") {
            std::uint32_t billing = 0;
            if (!config_text::parseNumber(value, billing))
                return "billing must be a number from 0 to 4294967295";
            line.change.billing = billing;
        } else if (arg == "--gameid") {
            // Splitting at the last colon leaves earlier ones in the name: `A:B:3` gives state 3
            // and the name `A:B`, which the name check then judges.
            const std::size_t colon = value.rfind(':');
            GameIdEntry entry;
            if (colon == std::string::npos ||
                !config_text::parseNumber(value.substr(colon + 1), entry.state))
                return "--gameid needs NAME:STATE, e.g. Mage:-4";
            entry.name = value.substr(0, colon);
            if (!gameIdNameProblem(entry.name).empty())
                return gameIdNameProblem(entry.name);
            if (!line.change.gameIds)
                line.change.gameIds.emplace();
            // Tested before the push, so the list may reach kMaxGameIds entries and the next one
            // is refused.
            if (line.change.gameIds->size() == kMaxGameIds)
                return "more than 64 game IDs";
            line.change.gameIds->push_back(entry);
        } else {
            return "unknown option " + arg;
        }
    }
    return "";
}

#include "launcher/core/GameLaunch.h"
#include "launcher/core/LauncherTexts.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/HtmlLog.h"
#include "launcher/core/FolderNames.h"
#include "platform/Path.h"
#include "platform/Process.h"

namespace {

constexpr std::string_view kGlimmora = "Glimmora";
// The data files a "Glimmora" client is told about, in this order.
constexpr std::array<std::string_view, 7> kDataFilePatterns = {
    "\\Bin\\anime*.bin",         "\\Bin\\graphic*.bin",     "\\Bin\\Exp2\\anime*.bin",
    "\\Bin\\Exp2\\graphic*.bin", "\\Bin\\Exp3\\anime*.bin", "\\Bin\\Exp3\\graphic*.bin",
    "\\Bin\\coordinate*.bin",
};
struct Marker {
    std::string_view word;
    std::string_view replacement;
};
constexpr std::array<Marker, 4> kDataFileMarkers = {{
    {"info", "infobin"},
    {"graphic", "graphicbin"},
    {"anime", "animebin"},
    {"coordinate", "coordinatebin"},
}};

const GameInfo* selectedGame(const LauncherState& state) {
    if (state.choices.selectedGameIndex < 0 ||
        state.choices.selectedGameIndex >= state.catalogue.gameCount)
        return nullptr;
    return &state.catalogue.games[static_cast<std::size_t>(state.choices.selectedGameIndex)];
}

// A word that comes from outside (a server, a file name) stays one argument: written as it
// is when it holds nothing the command-line rules would act on, else quoted.
std::string oneArgument(std::string_view word) {
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(word);
    return quoteCommandLineArgument(word);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string dataFileWord(const std::string& fileName) {
    std::string name = fileName.substr(0, fileName.rfind('.'));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t underscore = name.rfind('_');
    if (underscore != std::string::npos && underscore > 0)
        name[underscore] = ':';
    for (const Marker& marker : kDataFileMarkers) {
        if (name.find(marker.word) != std::string::npos) {
            replaceAll(name, marker.word, marker.replacement);
            break;
        }
    }
    return name;
}

// The folder path with the program's name appended, when the name stays inside the folder.
bool programInFolder(const std::string& folder, const std::string& name, std::string& path) {
    if (!isNameInsideFolder(name))
        return false;
    path = folder + "\\" + name;
    return true;
}

} // namespace

std::string base32Text(std::uint32_t value) {
    constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuv";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[value % 32]);
        value /= 32;
    } while (value != 0);
    return text;
}

std::string DataFileWords(std::string_view pattern) {
    std::string words;
    for (const FoundFile& file : listMatching(pattern)) {
        if (file.isFolder)
            continue;
        words += " " + oneArgument(dataFileWord(file.name));
    }
    return words;
}

std::string buildClientCommandLine(const LauncherState& state, const GameClientSession& session) {
    const GameInfo* game = selectedGame(state);
    // The game's Argsline and the region's client arguments are argument lists of their
    // own, written by the catalogue's authors, so they go in as they stand.
    std::string line = oneArgument(state.choices.clientProgramPath);
    line += " " + (game ? game->Argsline : std::string());
    line += " " + state.choices.clientArgs;
    if (game && game->Name.find(kGlimmora) != std::string::npos) {
        for (std::string_view pattern : kDataFilePatterns)
            line += DataFileWords(state.choices.installFolder + std::string(pattern));
    }
    line += " " + oneArgument("gameid:" + session.gameIdName);
    line += " " + oneArgument("glt:" + session.loginToken);
    line += " rbs_no:" + base32Text(session.billingNumber);
    return line;
}

bool LaunchClient(const LauncherState& state, const GameClientSession& session,
                  MessagePrompt& prompt) {
    const GameInfo* game = selectedGame(state);
    // The catalogue names the client; it must be a program inside the game's folder.
    const bool inside = game && isNameInsideFolder(game->EXE);
    if (inside) {
        auto client = Process::start(buildClientCommandLine(state, session),
                                     resolvePath(state.choices.installFolder));
        // The launcher does not wait for the client.
        if (client)
            return true;
    }
    LogError("启动客户端程序失败");
    prompt.showError(kClientStartFailed, MessageOwner::None);
    return false;
}

void StartConfigProgram(const LauncherState& state, MessagePrompt& prompt) {
    std::string path;
    if (programInFolder(state.choices.installFolder, state.choices.configExe, path)) {
        auto program = Process::start(oneArgument(path), resolvePath(state.choices.installFolder));
        if (program) {
            prompt.waitForExit(*program);
            return;
        }
    }
    LogError("游戏设置程序启动失败！");
    prompt.showError(configProgramFailedText(state.choices.selectedGameName), MessageOwner::Wizard);
}

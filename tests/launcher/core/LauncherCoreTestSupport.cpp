/*
 * Builds the surroundings in which the launcher tests run and records what the launcher core asks
 * its user interface to show. Catalogue data goes from the test structs through the XML builders,
 * which return GBK text, and then either into the current folder or through the publish program
 * into a server tree. Writing into the current folder uses relative paths, so a LauncherFolder has
 * to exist first. That class changes the environment, the current folder and the launcher log,
 * which belong to the whole process, so two of them should not overlap.
 */
#include "tests/launcher/core/LauncherCoreTestSupport.h"

#include "common/HtmlLog.h"
#include "platform/Gbk.h"
#include "tests/support/ChildProgram.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The text goes in unescaped: a test value with "&" or "<" would change the XML itself.
std::string element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + text + "</" + name + ">";
}

} // namespace

// The order matters: the folders exist before variables point to them, and the log is opened last,
// because it is created in the current folder, where log() reads it.
LauncherFolder::LauncherFolder() {
    fs::create_directories(m_dir / "config");
    fs::create_directories(m_dir / "tmp");
    const std::pair<const char*, std::string> variables[] = {
        {"XDG_CONFIG_HOME", (m_dir / "config").string()},
        {"TMPDIR", (m_dir / "tmp").string() + "/"},
        {"XDG_CACHE_HOME", (m_dir / "tmp").string()},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"ORBEN_AUTO_ANSWER", "ok"},
    };
    // The guards are kept in a member, so the values last as long as the folder and not just for
    // this loop.
    for (const auto& [name, value] : variables)
        m_variables.push_back(std::make_unique<ScopedEnvironment>(name, value));
    m_currentFolder = std::make_unique<ScopedCurrentFolder>(m_dir.path());
    LogOpen(LogVariant::Launcher);
}

// The body runs before the members are destroyed, so the log is closed while its folder exists.
// Then the current folder, the variables and finally the temporary folder are undone, in reverse
// order of declaration.
LauncherFolder::~LauncherFolder() {
    LogClose();
}

std::string LauncherFolder::log() const {
    return gbkToUtf8(readFile(m_dir / "Log.htm"));
}

std::vector<std::string> RecordingList::texts() const {
    std::vector<std::string> result;
    for (const Item& item : items)
        result.push_back(item.text);
    return result;
}

// Folds successive calls for one step into one event: "30 Check" followed by 40 with the same text
// leaves just "40 Check". The leading digit marks a progress event, so "news Check" is not
// overwritten, and the space in the tail keeps "Recheck" from matching "check".
void RecordingHost::setProgressStep(const std::string& text, int percent) {
    const std::string event = std::to_string(percent) + " " + text;
    const std::string tail = " " + text;
    if (!events.empty() && !events.back().empty() && std::isdigit(events.back()[0]) &&
        events.back().size() > tail.size() &&
        events.back().compare(events.back().size() - tail.size(), tail.size(), tail) == 0)
        events.back() = event;
    else
        events.push_back(event);
}

MessageBoxAnswer RecordingHost::messageBox(const std::string& text, const std::string& caption,
                                           MessageBoxButtons buttons, MessageOwner owner) {
    // Noted before the prompt answers, so the box keeps its place among the other events.
    events.push_back("box " + caption + ": " + text);
    return prompt.messageBox(text, caption, buttons, owner);
}

std::string gameListXml(const std::vector<TestGame>& games, const std::string& news) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<Gamelist><Games>" +
                      element("News", news) + "\n";
    for (const TestGame& game : games) {
        xml += "<Game Code=\"" + game.code + "\">" + element("Name", game.name) +
               element("Stages", game.stages) + element("EXE", game.exe) +
               element("Argsline", "-fixed") + element("RegKey", game.regKey) +
               element("RegValue", game.regValue) + element("OldRegKey", game.oldRegKey) +
               element("OldRegValue", game.oldRegValue) + element("SpeFile", game.speFile) +
               element("PatchEXE", game.patchExe) + element("ConfigEXE", "config.exe") +
               element("CreateURL", "http://example.invalid/new") + "<Regions>";
        for (const std::string& region : game.regions)
            xml += element("Region", region);
        xml += "</Regions></Game>\n";
    }
    // The document is put together in UTF-8 and converted once at the end, so that its bytes agree
    // with the GBK declaration.
    return utf8ToGbk(xml + "</Games></Gamelist>\n");
}

std::string regionListXml(const std::vector<TestRegion>& regions) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<Regionlist><Regions>\n";
    for (const TestRegion& region : regions) {
        xml += "<Region>" + element("Name", region.name) + element("PIP", region.pip) +
               element("PPort", region.pport) + "<BList>";
        for (const auto& [address, port] : region.billingServers)
            xml += "<BIP Port=\"" + std::to_string(port) + "\">" + address + "</BIP>";
        xml += "</BList><Arglist>";
        for (const auto& [code, args] : region.args)
            xml += "<Args Gamecode=\"" + code + "\">" + args + "</Args>";
        xml += "</Arglist></Region>\n";
    }
    return utf8ToGbk(xml + "</Regions></Regionlist>\n");
}

void writeCatalogue(const std::string& gameList, const std::string& regionList) {
    fs::create_directories("XML");
    writeFile("XML/GameList.xml", gameList);
    writeFile("XML/RegionList.xml", regionList);
}

void publishCatalogue(const fs::path& serverRoot, const std::string& gameList,
                      const std::string& regionList) {
    // The source files are needed only while publish runs; the folder goes when the function
    // returns or throws.
    TempDir source;
    writeFile(source / "GameList.xml", gameList);
    writeFile(source / "RegionList.xml", regionList);
    const ChildResult result =
        runChild({PUBLISH_PROGRAM, "catalogue", (source / "GameList.xml").string(),
                  (source / "RegionList.xml").string(), serverRoot.string()});
    // Throws instead of using an ASSERT, which would only leave this function and let the caller
    // go on without a catalogue.
    if (result.exitCode != 0)
        throw std::runtime_error("publish catalogue failed: " + result.standardError);
}

void writeScript(const fs::path& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body);
    // Replaces the file's permissions; without the execute bit the script could not be started as
    // a program.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

bool waitForFile(const fs::path& path, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, for a file that appeared during the final sleep. With 0 seconds the loop is
    // skipped and this is the only check.
    return fs::exists(path);
}

void LauncherWithUpdateServer::publishLauncher(const fs::path& file, const std::string& url) {
    const ChildResult result =
        runChild({PUBLISH_PROGRAM, "launcher", file.string(), url, root.string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
}

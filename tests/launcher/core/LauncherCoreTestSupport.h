#pragma once

#include "launcher/core/LauncherCore.h"
#include "launcher/core/LauncherHost.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RecordingPrompt.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A launcher's world for one test: the current folder is a fresh folder (the launcher
// keeps its log, catalogue and spare patchers there), the registry hive and the temporary
// folder live inside it, and the launcher log is open. Everything is restored afterwards.
class LauncherFolder {
public:
    LauncherFolder();
    ~LauncherFolder();
    LauncherFolder(const LauncherFolder&) = delete;
    LauncherFolder& operator=(const LauncherFolder&) = delete;

    const std::filesystem::path& path() const { return m_dir.path(); }
    std::filesystem::path operator/(const std::string& name) const { return m_dir / name; }
    std::string settingsPath() const { return (m_dir / "Marvosa.ini").string(); }

    // The launcher log so far, as UTF-8.
    std::string log() const;

private:
    TempDir m_dir;
    std::vector<std::unique_ptr<ScopedEnvironment>> m_variables;
    std::unique_ptr<ScopedCurrentFolder> m_currentFolder;
};

// The wizard's list as the player would read it.
class RecordingList : public GameListView {
public:
    struct Item {
        std::string text;
        int gameIcon = -1;
    };

    void resetContent() override {
        items.clear();
        selected = -1;
    }
    int addString(const std::string& text) override {
        items.push_back({text, -1});
        return static_cast<int>(items.size()) - 1;
    }
    void setItemGameIcon(int position, int gameCode) override {
        items.at(position).gameIcon = gameCode;
    }
    void setCurSel(int position) override { selected = position; }

    std::vector<std::string> texts() const;

    std::vector<Item> items;
    int selected = -1;
};

// Records every call of the start-up sequence, message boxes among them; `prompt` notes and
// answers the boxes.
class RecordingHost : public StartupHost {
public:
    MessageBoxAnswer messageBox(const std::string& text, const std::string& caption,
                                MessageBoxButtons buttons, MessageOwner owner) override;
    void showProgressDialog() override { events.push_back("progress dialog"); }
    // A step's text and bar arrive one after the other; the event is the step as the
    // dialog shows it once both are set.
    void setProgressStep(const std::string& text, int percent) override;
    void createWizard() override { events.push_back("create wizard"); }
    void navigateNews(const std::string& url) override { events.push_back("news " + url); }
    GameListView& gameList() override { return list; }
    void showLoginStep() override { events.push_back("login step"); }
    void showWizard() override { events.push_back("show wizard"); }

    std::vector<std::string> events;
    RecordingPrompt prompt;
    RecordingList list;
};

// Catalogue files as the update server publishes them.
struct TestGame {
    std::string code{};
    std::string name{};
    std::string stages = "11110";
    std::string regKey{};
    std::string regValue = "Path";
    std::string oldRegKey{};
    std::string oldRegValue{};
    std::string speFile{};
    std::string exe = "game.exe";
    std::string patchExe = "Patcher";
    std::vector<std::string> regions{};
};

struct TestRegion {
    std::string name{};
    std::string pip{};
    std::string pport{};
    std::vector<std::pair<std::string, int>> billingServers{};
    std::vector<std::pair<std::string, std::string>> args{}; // Gamecode text, arguments
};

// GBK files with a GBK declaration (UTF-8 in, GBK out).
std::string gameListXml(const std::vector<TestGame>& games, const std::string& news);
std::string regionListXml(const std::vector<TestRegion>& regions);

// Writes both files into "XML" of the current folder.
void writeCatalogue(const std::string& gameList, const std::string& regionList);

// Publishes both files with the real `publish catalogue` into `serverRoot`.
void publishCatalogue(const std::filesystem::path& serverRoot, const std::string& gameList,
                      const std::string& regionList);

// An executable shell script.
void writeScript(const std::filesystem::path& path, const std::string& body);

// Waits up to `seconds` for the file to exist; true when it does.
bool waitForFile(const std::filesystem::path& path, int seconds);

// A launcher folder with its update server: nginx on 127.0.0.1 serving "server" in the
// folder, whose tree the tests write with `publish`. "launcher" stands for the launcher's
// own program file.
class LauncherWithUpdateServer : public ::testing::Test {
protected:
    // `publish launcher`: `file` becomes the current launcher, fetched from `url`.
    void publishLauncher(const std::filesystem::path& file, const std::string& url);

    LauncherFolder folder;
    std::filesystem::path root = folder / "server";
    std::filesystem::path program = folder / "launcher";
    NginxServer server{(std::filesystem::create_directories(root), root)};
    LauncherCore core{folder.settingsPath()};
    RecordingHost host;
};

#pragma once

#include "launcher/ui/CLauncher_View.h"
#include "platform/Gbk.h"
#include "platform/Registry.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The launcher's own windows in this process, over a folder of their own: the current folder,
// the registry store, the temporary folders and unattended boxes (answered at once and
// written to standard error), and the one game "幻想" (code 1, region 一区) of the catalogue.
class LauncherWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_dir / "tmp");
        m_folder = std::make_unique<ScopedCurrentFolder>(m_dir.path());
        for (const auto& [name, value] :
             {std::pair<const char*, std::string>{"XDG_CONFIG_HOME", (m_dir / "config").string()},
              {"ORBEN_AUTO_ANSWER", "ok"},
              {"TMPDIR", (m_dir / "tmp").string() + "/"},
              {"XDG_CACHE_HOME", (m_dir / "tmp").string()}})
            m_variables.push_back(std::make_unique<ScopedEnvironment>(name, value));
    }

    void TearDown() override {
        m_view.reset();
        m_variables.clear();
        m_folder.reset();
    }

    static void publish(const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {PUBLISH_PROGRAM};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const ChildResult result = runChild(command);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
    }

    // Writes the catalogue of the one game, whose region's patch server is `patchHost`, and
    // publishes it into `tree`.
    void publishCatalogue(const std::string& patchHost, const std::string& patchPort,
                          const std::filesystem::path& tree) {
        writeFile(m_dir / "GameList.xml",
                  utf8ToGbk("<?xml version=\"1.0\" encoding=\"GBK\"?><Gamelist><Games>"
                            "<News>about:blank</News><Game Code=\"1\"><Name>幻想</Name>"
                            "<Stages>11110</Stages><EXE>game</EXE>"
                            "<RegKey>Software\\Tenlo\\Fantasy</RegKey><RegValue>Path</RegValue>"
                            "<PatchEXE>Patcher</PatchEXE><Regions><Region>一区</Region></Regions>"
                            "</Game></Games></Gamelist>"));
        writeFile(m_dir / "RegionList.xml",
                  utf8ToGbk("<?xml version=\"1.0\" encoding=\"GBK\"?><Regionlist><Regions>"
                            "<Region><Name>一区</Name><PIP>" +
                            patchHost + "</PIP><PPort>" + patchPort +
                            "</PPort><BList><BIP Port=\"7000\">127.0.0.1</BIP></BList></Region>"
                            "</Regions></Regionlist>"));
        publish({"catalogue", (m_dir / "GameList.xml").string(),
                 (m_dir / "RegionList.xml").string(), tree.string()});
    }

    // The game installed in `game` and registered where the catalogue says.
    static void registerGame(const std::filesystem::path& game) {
        ASSERT_EQ(registry::createKey("Software\\Tenlo\\Fantasy"), registry::Result::Ok);
        ASSERT_EQ(registry::writeString("Software\\Tenlo\\Fantasy", "Path", game.string()),
                  registry::Result::Ok);
    }

    std::unique_ptr<CLauncher_View> makeView() {
        auto view = std::make_unique<CLauncher_View>(nullptr,
                                                     [this](int code) { m_ended.push_back(code); });
        // The settings beside this test program would be shared by every run.
        view->core().settings().file() = CIniFile((m_dir / "Marvosa.ini").string());
        return view;
    }

    StartupOptions startupOptions() const {
        StartupOptions options;
        options.programPath = (m_dir / "launcher").string();
        options.processId = 1;
        return options;
    }

    TempDir m_dir;
    std::unique_ptr<ScopedCurrentFolder> m_folder;
    std::vector<std::unique_ptr<ScopedEnvironment>> m_variables;
    std::unique_ptr<CLauncher_View> m_view;
    std::vector<int> m_ended;
};

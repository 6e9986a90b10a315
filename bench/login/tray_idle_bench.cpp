// The launcher idle in the tray after it started the game: the wizard logs in against a
// billing-server process on loopback, the player picks a game ID, the client starts and the
// wizard hides in the tray; then the process (and the news browser's helper processes) are
// watched for a while. Prints CPU use as a share of one core, and resident memory.
// Usage: tray_idle_bench [seconds, default 60]. Runs under QT_QPA_PLATFORM=offscreen unless
// a platform is set.
#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "launcher/core/LauncherCore.h"
#include "launcher/ui/CLauncher_Dlg_Main.h"
#include "launcher/ui/CSkinEdit.h"
#include "launcher/ui/CSkinListBox.h"
#include "tests/support/RecordingPrompt.h"
#include "tests/support/TempDir.h"
#include "tests/tools/billing/BillingServerProcess.h"

namespace {

namespace fs = std::filesystem;

// CPU clock ticks used so far by this process alone, and with every process it started that
// still runs.
struct Ticks {
    long long self = 0;
    long long tree = 0;
};
Ticks treeTicks() {
    std::map<int, int> parent;
    std::map<int, long long> ticks;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line))
            continue;
        const auto close = line.rfind(')');
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field)
            fields.push_back(field);
        if (fields.size() < 13)
            continue;
        const int pid = std::stoi(name);
        parent[pid] = std::stoi(fields[1]);
        ticks[pid] = std::stoll(fields[11]) + std::stoll(fields[12]);
    }
    Ticks sum;
    sum.self = ticks[getpid()];
    for (const auto& [pid, t] : ticks) {
        for (int p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
            if (p == getpid()) {
                sum.tree += t;
                break;
            }
        }
    }
    return sum;
}

long residentKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("ORBEN_AUTO_ANSWER", "yes", 1);
    if (geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    QApplication app(argc, argv);

    BillingServerProcess server(
        accountSection("alice", "secret", "token = tok\nbilling = 5\ngameid = Hero 0\n"));
    TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    fs::current_path(dir.path());
    LauncherCore core((dir / "Marvosa.ini").string());
    LauncherState& state = core.state();
    RegionInfo& region = state.catalogue.regions[0];
    region.Name = "华东一区";
    region.PIP = "127.0.0.1";
    region.billingServerCount = 1;
    region.billingAddresses[0] = "127.0.0.1";
    region.billingPorts[0] = server.port();
    state.catalogue.regionCount = 1;
    GameInfo& game = state.catalogue.games[0];
    game.Name = "星辰";
    game.Stages = "11110";
    game.Code = "3";
    game.codeValue = 3;
    game.EXE = "client.sh";
    game.PatchEXE = "patch.sh";
    game.regionNames[0] = region.Name;
    game.regionNameCount = 1;
    game.installed = true;
    game.patchedThisRun = true;
    state.catalogue.gameCount = 1;
    const fs::path folder = dir / "game";
    fs::create_directories(folder);
    writeFile(folder / "client.sh", "#!/bin/sh\nexit 0\n");
    writeFile(folder / "patch.sh", "#!/bin/sh\nexit 100\n");
    fs::permissions(folder / "client.sh", fs::perms::owner_all);
    fs::permissions(folder / "patch.sh", fs::perms::owner_all);
    state.installed.installPaths[0] = folder.string();
    state.choices.selectedGameName = game.Name;
    state.choices.selectedRegionName = region.Name;
    state.choices.selectedGameIndex = 0;
    core.ApplyStages();
    core.takeGameSelection(0);

    RecordingPrompt prompt;
    CLauncher_Dlg_Main wizard(core, prompt, WizardActions{});
    wizard.show();
    wizard.showLoginStep();
    wizard.findChild<CSkinEdit*>("userEdit")->setText("alice");
    wizard.findChild<CSkinEdit*>("passwordEdit")->setText("secret");
    wizard.Next();
    auto* list = wizard.findChild<CSkinListBox*>("gameList");
    if (!QTest::qWaitFor([&] { return wizard.steps().step() == 3 && list->count() == 1; }, 10000)) {
        std::fprintf(stderr, "tray_idle_bench: the login did not reach the game-ID list\n");
        return 1;
    }
    list->setCurrentRow(0);
    wizard.Next();
    if (!wizard.inTray()) {
        std::fprintf(stderr, "tray_idle_bench: the wizard did not go to the tray\n");
        return 1;
    }
    QTest::qWait(3000); // let the news browser settle

    const long hz = sysconf(_SC_CLK_TCK);
    const Ticks before = treeTicks();
    const auto start = std::chrono::steady_clock::now();
    // A plain event loop: QTest::qWait wakes every 10 ms to poll, which alone costs more than
    // the launcher's own idle work.
    {
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Ticks after = treeTicks();
    const auto share = [&](long long ticks) {
        return 100.0 * static_cast<double>(ticks) / static_cast<double>(hz) / elapsed;
    };
    std::printf("idle in the tray for %.0f s: launcher %.3f %% of one core, with the news "
                "browser's helper processes %.3f %%; resident memory %ld KiB\n",
                elapsed, share(after.self - before.self), share(after.tree - before.tree),
                residentKiB());
    return 0;
}

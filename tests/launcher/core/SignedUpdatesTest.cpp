// Signed updates end to end: trees made by `publish --sign`, served by nginx on 127.0.0.1,
// taken by the real Patcher program and by the launcher's update checks, which hand over to
// the real Relauncher. In every refusal case the server offers an attacker's edition: other
// files with matching digests, and either the genuine signature, none, the attacker's own
// or garbage. Nothing of it may be installed.

#include "common/HtmlLog.h"
#include "common/UpdateSignature.h"
#include "launcher/core/LauncherCore.h"
#include "launcher/core/LauncherHost.h"
#include "launcher/core/StartupSequence.h"
#include "launcher/core/UpdateChecks.h"
#include "platform/Gbk.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/FaultyHttpServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RecordingPrompt.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kPatcherDone = 100;
constexpr int kPatcherFailed = 101;

// What the server offers beside the attacker's digest file, or the genuine signed edition.
enum class Served {
    Genuine,     // the operator's edition, signed with the programs' key
    GenuineSig,  // the attacker's digest file with the genuine signature beside it
    NoSig,       // the attacker's edition, unsigned
    OtherKeySig, // the attacker's edition signed with the attacker's own key
    GarbageSig,  // the attacker's edition with garbage as its signature
};

struct ServedCase {
    const char* what;
    Served served;
};

const ServedCase kRefusals[] = {
    {"digest file changed after signing", Served::GenuineSig},
    {"no signature", Served::NoSig},
    {"signature by another key", Served::OtherKeySig},
    {"garbage signature", Served::GarbageSig},
};

std::string publicLineOf(const fs::path& keyFile) {
    const ChildResult made = runChild({PUBLISH_PROGRAM, "keygen", keyFile.string()});
    EXPECT_EQ(made.exitCode, 0) << made.standardError;
    std::string line = made.standardOutput;
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

// The patch trees here are game 3's.
constexpr char kGameCode[] = "3";

void publish(std::vector<std::string> arguments, const fs::path& keyFile = {}) {
    arguments.insert(arguments.begin(), PUBLISH_PROGRAM);
    if (!keyFile.empty()) {
        arguments.push_back("--sign");
        arguments.push_back(keyFile.string());
        if (arguments[1] == "patch")
            arguments.insert(arguments.end(), {"--game", kGameCode});
    }
    const ChildResult result = runChild(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
}

// Two keys for the whole suite: the one the programs know, and an attacker's.
class SignedUpdates : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        for (const char* name : {"no_proxy", "NO_PROXY"})
            s_environment.push_back(
                std::make_unique<ScopedEnvironment>(name, "127.0.0.1,localhost"));
        // The Relauncher the launcher starts inherits these: no screen, no waiting on a box.
        s_environment.push_back(
            std::make_unique<ScopedEnvironment>("QT_QPA_PLATFORM", "offscreen"));
        s_environment.push_back(std::make_unique<ScopedEnvironment>("ORBEN_AUTO_ANSWER", "ok"));
        s_keys = std::make_unique<TempDir>();
        s_publicLine = publicLineOf(*s_keys / "operator.pem");
        publicLineOf(*s_keys / "attacker.pem");
    }
    static void TearDownTestSuite() {
        s_keys.reset();
        s_environment.clear();
    }

    static fs::path operatorKey() { return *s_keys / "operator.pem"; }
    static fs::path attackerKey() { return *s_keys / "attacker.pem"; }

    // Publishes the genuine edition with `publishGenuine`, then, unless Genuine is served,
    // the attacker's over it with `publishEvil` and the signature the case asks for beside
    // `digestFile`.
    static void serve(Served served, const fs::path& digestFile,
                      const std::function<void(const fs::path& key)>& publishGenuine,
                      const std::function<void(const fs::path& key)>& publishEvil) {
        publishGenuine(operatorKey());
        if (served == Served::Genuine)
            return;
        const std::string sigFile = digestFile.string() + kSignatureSuffix;
        const std::string genuineSig = readFile(sigFile);
        publishEvil(served == Served::OtherKeySig ? attackerKey() : fs::path());
        if (served == Served::GenuineSig)
            writeFile(sigFile, genuineSig);
        if (served == Served::GarbageSig)
            writeFile(sigFile, "<html><body>not here</body></html>\n");
    }

    static std::unique_ptr<TempDir> s_keys;
    static std::string s_publicLine;
    static std::vector<std::unique_ptr<ScopedEnvironment>> s_environment;
};

std::unique_ptr<TempDir> SignedUpdates::s_keys;
std::string SignedUpdates::s_publicLine;
std::vector<std::unique_ptr<ScopedEnvironment>> SignedUpdates::s_environment;

bool hasBuiltInKey() {
    return !builtInUpdateKey().empty();
}

// ---- Patcher ---------------------------------------------------------------------------

struct PatchRun {
    int exitCode = -1;
    std::string standardError;
    std::string log;
    std::string gameFile; // bin/Client.bin afterwards
};

// A game folder with an outdated client, the Patcher program in it as the catalogue installs
// it, and the key file beside it when a key line is given.
// A second run in the same folder finds what the first one left, its record of accepted
// editions included.
PatchRun runPatcher(const TempDir& dir, const NginxServer& server, const std::string& keyLine,
                    const std::string& gameToken = "") {
    const fs::path game = dir / "game";
    if (!fs::exists(game / "Patcher")) {
        writeFile(game / "bin/Anime_Lux_01.bin", "animation");
        writeFile(game / "bin/AnimeInfo_Lux_01.bin", "animation info");
        writeFile(game / "bin/Client.bin", "client 1.0");
        fs::copy_file(PATCHER_PROGRAM, game / "Patcher");
    }
    if (!keyLine.empty())
        writeFile(game / kUpdateKeyFileName, keyLine + "\n");
    std::vector<std::string> command{(game / "Patcher").string(), server.host(),
                                     std::to_string(server.port())};
    if (!gameToken.empty())
        command.push_back(gameToken);
    const ChildResult result = runChild(command, headlessProgramOptions(game, dir / "tmp"));
    return {result.exitCode, result.standardError, gbkToUtf8(readFile(game / "Update_Log.htm")),
            readFile(game / "bin/Client.bin")};
}

void servePatch(const TempDir& dir, Served served) {
    writeFile(dir / "release/bin/Client.bin", "client 2.0");
    writeFile(dir / "evil/bin/Client.bin", "client 2.0 with a back door");
    SignedUpdates::serve(
        served, dir / "server/gm50/update_md5.dat",
        [&](const fs::path& key) {
            publish({"patch", (dir / "release").string(), (dir / "server").string()}, key);
        },
        [&](const fs::path& key) {
            publish({"patch", (dir / "evil").string(), (dir / "server").string()}, key);
        });
}

} // namespace

TEST_F(SignedUpdates, PatcherTakesASignedTree) {
    TempDir dir;
    servePatch(dir, Served::Genuine);
    NginxServer server(dir / "server");
    const PatchRun run = runPatcher(dir, server, s_publicLine);
    EXPECT_EQ(run.exitCode, kPatcherDone) << run.standardError;
    EXPECT_EQ(run.gameFile, "client 2.0");
    EXPECT_EQ(run.log.find("更新签名未通过验证"), std::string::npos) << run.log;
}

TEST_F(SignedUpdates, PatcherRefusesAnEditionTheKeyDidNotSign) {
    for (const ServedCase& c : kRefusals) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        servePatch(dir, c.served);
        NginxServer server(dir / "server");
        const PatchRun run = runPatcher(dir, server, s_publicLine);
        EXPECT_EQ(run.exitCode, kPatcherFailed);
        EXPECT_EQ(run.gameFile, "client 1.0");
        EXPECT_FALSE(fs::exists(dir / "game/Update.TXT"));
        // The failed fetch of the digest file, as the player and the log see it.
        EXPECT_NE(run.standardError.find("错误: 更新检查失败！"), std::string::npos)
            << run.standardError;
        EXPECT_NE(run.log.find("更新检查失败！"), std::string::npos);
        EXPECT_NE(run.log.find("更新签名未通过验证：http://" + server.host() +
                               "/gm50//update_md5.dat.sig"),
                  std::string::npos)
            << run.log;
    }
}

namespace {

// Publishes the release as the given game and edition into dir/server, signed by the operator.
void publishGameEdition(const TempDir& dir, const char* game, const char* edition) {
    writeFile(dir / "release/bin/Client.bin", "client 2.0");
    const ChildResult result = runChild(
        {PUBLISH_PROGRAM, "patch", (dir / "release").string(), (dir / "server").string(), "--sign",
         SignedUpdates::operatorKey().string(), "--game", game, "--edition", edition});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
}

} // namespace

// A genuine tree is refused where it does not belong: another game's, signed by the same
// operator, or an older edition than one the folder took already. A Patcher told no game keeps
// the game of the first list it accepted.
TEST_F(SignedUpdates, PatcherTakesOnlyItsOwnGamesTreeAndNeverAnOlderEdition) {
    const auto publishAs = publishGameEdition;
    const struct {
        const char* what;
        const char* token;               // the launcher's GAME: token, or none
        std::vector<const char*> served; // game and edition served to each run
        std::vector<int> exitCodes;      // of each run
    } cases[] = {
        {"told its game", "GAME:3", {"3", "5"}, {kPatcherDone}},
        {"told another game", "GAME:4", {"3", "5"}, {kPatcherFailed}},
        {"keeps the first game it took", "", {"3", "5", "4", "6"}, {kPatcherDone, kPatcherFailed}},
        {"never an older edition", "GAME:3", {"3", "5", "3", "4"}, {kPatcherDone, kPatcherFailed}},
        {"the same edition again", "", {"3", "5", "3", "5"}, {kPatcherDone, kPatcherDone}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir / "server");
        NginxServer server(dir / "server");
        for (std::size_t run = 0; run < c.exitCodes.size(); ++run) {
            publishAs(dir, c.served[2 * run], c.served[2 * run + 1]);
            const PatchRun patched = runPatcher(dir, server, s_publicLine, c.token);
            EXPECT_EQ(patched.exitCode, c.exitCodes[run]) << run << patched.log;
            if (c.exitCodes[run] == kPatcherFailed) {
                EXPECT_NE(patched.log.find("更新签名未通过验证"), std::string::npos);
            }
        }
    }
    // A game file the list of another game names never arrives.
    TempDir dir;
    fs::create_directories(dir / "server");
    NginxServer server(dir / "server");
    publishAs(dir, "4", "1");
    EXPECT_EQ(runPatcher(dir, server, s_publicLine, "GAME:3").gameFile, "client 1.0");
}

// One folder serving two games keeps the floor of each: after game 4's list ran in game 3's
// folder, an older game-3 edition is still refused.
TEST_F(SignedUpdates, PatcherKeepsTheFloorOfEachGameItsFolderServes) {
    TempDir dir;
    fs::create_directories(dir / "server");
    NginxServer server(dir / "server");
    const struct {
        const char* game;
        const char* edition;
        int exitCode;
    } runs[] = {{"3", "10", kPatcherDone}, {"4", "3", kPatcherDone}, {"3", "2", kPatcherFailed}};
    for (const auto& run : runs) {
        publishGameEdition(dir, run.game, run.edition);
        const PatchRun patched =
            runPatcher(dir, server, s_publicLine, std::string("GAME:") + run.game);
        EXPECT_EQ(patched.exitCode, run.exitCode) << run.game << " " << run.edition;
        if (run.exitCode == kPatcherFailed) {
            EXPECT_NE(patched.log.find(signatureCheckText(SignatureCheck::OlderEdition)),
                      std::string::npos)
                << patched.log;
        }
    }
}

// A key file that is there but cannot be read, a link to a file that is gone included, is no
// reason to take what the server sends unchecked: the Patcher refuses every update.
TEST_F(SignedUpdates, PatcherWithAKeyFileItCannotReadRefusesEverything) {
    TempDir dir;
    servePatch(dir, Served::NoSig);
    NginxServer server(dir / "server");
    fs::create_directories(dir / "game");
    fs::create_symlink(dir / "gone.pub", dir / "game" / kUpdateKeyFileName);
    const PatchRun run = runPatcher(dir, server, "");
    EXPECT_EQ(run.exitCode, kPatcherFailed);
    EXPECT_EQ(run.gameFile, "client 1.0");
    EXPECT_NE(run.log.find(signatureCheckText(SignatureCheck::KeyUnusable)), std::string::npos)
        << run.log;
}

TEST_F(SignedUpdates, PatcherWithoutAKeyTakesWhatTheServerSendsAsBefore) {
    if (hasBuiltInKey())
        GTEST_SKIP() << "this build has a key built in";
    for (const ServedCase& c :
         {ServedCase{"signed", Served::Genuine}, ServedCase{"unsigned", Served::NoSig},
          ServedCase{"garbage signature", Served::GarbageSig}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        servePatch(dir, c.served);
        NginxServer server(dir / "server");
        const PatchRun run = runPatcher(dir, server, "");
        EXPECT_EQ(run.exitCode, kPatcherDone) << run.standardError;
        EXPECT_EQ(run.gameFile,
                  c.served == Served::Genuine ? "client 2.0" : "client 2.0 with a back door");
        EXPECT_EQ(run.log.find("签名"), std::string::npos) << run.log;
    }
}

// ---- Launcher ---------------------------------------------------------------------------

namespace {

// The start-up's window side with nothing to show but its message boxes, which `prompt`
// notes.
class RecordingHost : public StartupHost, public GameListView {
public:
    MessageBoxAnswer messageBox(const std::string& text, const std::string& caption,
                                MessageBoxButtons buttons, MessageOwner owner) override {
        return prompt.messageBox(text, caption, buttons, owner);
    }
    void showProgressDialog() override {}
    void setProgressStep(const std::string&, int) override {}
    void createWizard() override {}
    void navigateNews(const std::string&) override {}
    GameListView& gameList() override { return *this; }
    void showLoginStep() override {}
    void showWizard() override {}
    void resetContent() override {}
    int addString(const std::string&) override { return 0; }
    void setItemGameIcon(int, int) override {}
    void setCurSel(int) override {}

    // The boxes shown, one "caption: text" line each.
    std::string messages() const {
        std::string lines;
        for (const std::string& box : prompt.boxes)
            lines += box + "\n";
        return lines;
    }

    RecordingPrompt prompt;
};

// The launcher's folder for one case: its current folder, its log and its program file,
// and a temporary folder of its own for the Relauncher it may start.
class LauncherFolder {
public:
    explicit LauncherFolder(const TempDir& dir)
        : m_folder((fs::create_directories(dir / "launcher"), dir / "launcher")),
          m_tmp("TMPDIR", (fs::create_directories(dir / "tmp"), (dir / "tmp").string() + "/")),
          m_cache("XDG_CACHE_HOME", (dir / "tmp").string()), m_current(m_folder) {
        LogOpen(LogVariant::Launcher);
    }
    ~LauncherFolder() { LogClose(); }
    const fs::path& path() const { return m_folder; }
    std::string log() const { return gbkToUtf8(readFile(m_folder / "Log.htm")); }

private:
    fs::path m_folder;
    ScopedEnvironment m_tmp;
    ScopedEnvironment m_cache;
    ScopedCurrentFolder m_current;
};

// Runs one update check as the start-up does: a failure it returns is logged and shown
// through the host, and the exit code comes back.
template <typename Check> std::optional<int> shownCheck(RecordingHost& host, Check check) {
    StartupProgress progress(host);
    const std::optional<LauncherStop> stop = check(progress);
    if (!stop)
        return std::nullopt;
    if (stop->failure)
        reportFailure(progress, *stop->failure);
    return stop->exitCode;
}

std::optional<int> checkLauncher(const UpdateCheckContext& context, RecordingHost& host) {
    return shownCheck(host, [&](ProgressView& view) { return CheckLauncherUpdate(context, view); });
}

UpdateCheckContext contextFor(const NginxServer& server, const LauncherFolder& folder,
                              const std::string& keyLine) {
    if (!keyLine.empty())
        writeFile(folder.path() / kUpdateKeyFileName, keyLine + "\n");
    UpdateCheckContext context;
    context.updateServer = server.host();
    context.programPath = (folder.path() / "ORBEN_Launcher").string();
    // A process that has ended, so that the Relauncher goes on at once.
    context.processId = runChild({"/bin/true"}).pid;
    context.updateKey = loadUpdateKeyBeside(context.programPath);
    return context;
}

// The "launcher" programs: scripts that record that they were started.
std::string launcherScript(const fs::path& dir, const char* edition) {
    return "#!/bin/sh\necho " + std::string(edition) + " > '" + (dir / "started").string() + "'\n";
}

void serveLauncher(const TempDir& dir, const NginxServer& server, Served served) {
    writeFile(dir / "new/ORBEN_Launcher", launcherScript(dir.path(), "genuine"));
    writeFile(dir / "evil/ORBEN_Launcher", launcherScript(dir.path(), "evil"));
    const std::string url = "http://" + server.host() + "/Launcher/ORBEN_Launcher.pak";
    SignedUpdates::serve(
        served, dir / "server/Launcher/launcher_md5.dat",
        [&](const fs::path& key) {
            publish(
                {"launcher", (dir / "new/ORBEN_Launcher").string(), url, (dir / "server").string()},
                key);
        },
        [&](const fs::path& key) {
            publish({"launcher", (dir / "evil/ORBEN_Launcher").string(), url,
                     (dir / "server").string()},
                    key);
        });
}

// Waits for the Relauncher to have put a launcher in place and started it.
std::string waitForRestart(const TempDir& dir) {
    for (int i = 0; i < 600 && !fs::exists(dir / "started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the script's write
    return fs::exists(dir / "started") ? readFile(dir / "started") : "(not started)";
}

const char kOldLauncher[] = "#!/bin/sh\necho old launcher\n";

// One launcher case: the update server offering an edition, and the old launcher in its
// folder, which is the current folder while the case lives.
struct LauncherCase {
    explicit LauncherCase(Served served)
        : server((fs::create_directories(dir / "server"), dir / "server")), folder(dir) {
        serveLauncher(dir, server, served);
        writeFile(program, kOldLauncher);
    }

    TempDir dir;
    NginxServer server;
    LauncherFolder folder;
    fs::path program = folder.path() / "ORBEN_Launcher";
    RecordingHost host;
};

} // namespace

TEST_F(SignedUpdates, LauncherHandsASignedUpdateToTheRelauncher) {
    LauncherCase run(Served::Genuine);

    EXPECT_EQ(checkLauncher(contextFor(run.server, run.folder, s_publicLine), run.host), 0);
    EXPECT_EQ(run.host.messages(), "");
    EXPECT_EQ(waitForRestart(run.dir), "genuine\n");
    EXPECT_EQ(readFile(run.program), readFile(run.dir / "new/ORBEN_Launcher"));
}

TEST_F(SignedUpdates, LauncherRefusesAnUpdateTheKeyDidNotSign) {
    for (const ServedCase& c : kRefusals) {
        SCOPED_TRACE(c.what);
        LauncherCase run(c.served);

        EXPECT_EQ(checkLauncher(contextFor(run.server, run.folder, s_publicLine), run.host),
                  LauncherCore::kExitFailure);
        EXPECT_EQ(run.host.messages(), "错误: 更新检查失败！\n");
        // The Relauncher was never written, let alone started; the launcher is untouched.
        EXPECT_FALSE(fs::exists(run.folder.path() / kRelauncherFileName));
        EXPECT_EQ(readFile(run.program), kOldLauncher);
        const std::string log = run.folder.log();
        EXPECT_NE(log.find("更新检查失败！"), std::string::npos);
        EXPECT_NE(log.find("更新签名未通过验证：http://" + run.server.host() +
                           "/Launcher/launcher_md5.dat.sig"),
                  std::string::npos)
            << log;
    }
}

// Genuine statements in the wrong place: a game's signed update list served as the
// launcher's digest (its digest then names a file the Relauncher would install as the
// launcher), and an older launcher edition after a newer one was taken.
TEST_F(SignedUpdates, LauncherRefusesAGenuineStatementOfAnotherRoleOrAnOlderEdition) {
    {
        LauncherCase run(Served::Genuine);
        writeFile(run.dir / "game/bin/x.bin", "game data");
        publish({"patch", (run.dir / "game").string(), (run.dir / "patch").string()},
                operatorKey());
        fs::copy_file(run.dir / "patch/gm50/update_md5.dat",
                      run.dir / "server/Launcher/launcher_md5.dat",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(run.dir / "patch/gm50/update_md5.dat.sig",
                      run.dir / "server/Launcher/launcher_md5.dat.sig",
                      fs::copy_options::overwrite_existing);
        EXPECT_EQ(checkLauncher(contextFor(run.server, run.folder, s_publicLine), run.host),
                  LauncherCore::kExitFailure);
        EXPECT_FALSE(fs::exists(run.folder.path() / kRelauncherFileName));
        EXPECT_NE(run.folder.log().find(signatureCheckText(SignatureCheck::WrongRole)),
                  std::string::npos)
            << run.folder.log();
    }
    {
        LauncherCase run(Served::Genuine);
        const std::string url = "http://" + run.server.host() + "/Launcher/ORBEN_Launcher.pak";
        const auto publishEdition = [&](const char* which, const char* edition) {
            const ChildResult result = runChild({PUBLISH_PROGRAM, "launcher",
                                                 (run.dir / which / "ORBEN_Launcher").string(), url,
                                                 (run.dir / "server").string(), "--sign",
                                                 operatorKey().string(), "--edition", edition});
            ASSERT_EQ(result.exitCode, 0) << result.standardError;
        };
        // Edition 5 is what the player runs; the launcher accepts it without updating.
        writeFile(run.dir / "old/ORBEN_Launcher", kOldLauncher);
        publishEdition("old", "5");
        EXPECT_EQ(checkLauncher(contextFor(run.server, run.folder, s_publicLine), run.host),
                  std::nullopt);
        // Someone on the path replays edition 4, genuinely signed.
        publishEdition("new", "4");
        EXPECT_EQ(checkLauncher(contextFor(run.server, run.folder, s_publicLine), run.host),
                  LauncherCore::kExitFailure);
        EXPECT_FALSE(fs::exists(run.folder.path() / kRelauncherFileName));
        EXPECT_EQ(readFile(run.program), kOldLauncher);
        EXPECT_NE(run.folder.log().find(signatureCheckText(SignatureCheck::OlderEdition)),
                  std::string::npos);
        // Edition 6 goes through.
        publishEdition("new", "6");
        EXPECT_EQ(checkLauncher(contextFor(run.server, run.folder, s_publicLine), run.host), 0);
        EXPECT_EQ(waitForRestart(run.dir), "genuine\n");
    }
}

TEST_F(SignedUpdates, LauncherWithoutAKeyUpdatesAsBefore) {
    if (hasBuiltInKey())
        GTEST_SKIP() << "this build has a key built in";
    LauncherCase run(Served::GarbageSig);

    EXPECT_EQ(checkLauncher(contextFor(run.server, run.folder, ""), run.host), 0);
    EXPECT_EQ(waitForRestart(run.dir), "evil\n");
    EXPECT_EQ(run.folder.log().find("签名"), std::string::npos);
}

// The start-up finds the key beside the launcher's own file: the same refused edition ends
// the launcher at its first check, before any catalogue work.
TEST_F(SignedUpdates, StartupLooksForTheKeyBesideTheLauncher) {
    LauncherCase run(Served::OtherKeySig);
    writeFile(run.folder.path() / kUpdateKeyFileName, s_publicLine + "\n");
    LauncherCore core((run.folder.path() / "Marvosa.ini").string());
    core.settings().file().WriteString("Launcher", "UpdateServer", run.server.host());

    StartupOptions options;
    options.programPath = run.program.string();
    options.processId = runChild({"/bin/true"}).pid;
    EXPECT_EQ(StartupSequence(core, run.host).run(options), LauncherCore::kExitFailure);
    EXPECT_EQ(run.host.messages(), "错误: 更新检查失败！\n");
    EXPECT_FALSE(fs::exists(run.folder.path() / kRelauncherFileName));
    EXPECT_FALSE(fs::exists(run.folder.path() / "XML"));
    EXPECT_EQ(readFile(run.program), kOldLauncher);
}

// ---- Catalogue ----------------------------------------------------------------------------

namespace {

const char kGameList[] = "<?xml version=\"1.0\"?>\n<Gamelist><Game Name=\"genuine\"/></Gamelist>\n";
const char kRegionList[] = "<?xml version=\"1.0\"?>\n<Regionlist></Regionlist>\n";
const char kEvilGameList[] =
    "<?xml version=\"1.0\"?>\n<Gamelist><Game Name=\"evil\"/></Gamelist>\n";

void serveCatalogue(const TempDir& dir, Served served) {
    writeFile(dir / "genuine/GameList.xml", kGameList);
    writeFile(dir / "genuine/RegionList.xml", kRegionList);
    writeFile(dir / "evil/GameList.xml", kEvilGameList);
    writeFile(dir / "evil/RegionList.xml", kRegionList);
    const auto from = [&dir](const char* edition) {
        return [&dir, edition](const fs::path& key) {
            publish({"catalogue", (dir / edition / "GameList.xml").string(),
                     (dir / edition / "RegionList.xml").string(), (dir / "server").string()},
                    key);
        };
    };
    SignedUpdates::serve(served, dir / "server/Launcher/xml_md5.dat", from("genuine"),
                         from("evil"));
}

struct CatalogueRun {
    std::optional<int> exitCode;
    std::string messages;
    std::string log;
};

CatalogueRun refreshCatalogue(const TempDir& dir, const std::string& keyLine) {
    NginxServer server(dir / "server");
    LauncherFolder folder(dir);
    LauncherCore core((folder.path() / "Marvosa.ini").string());
    RecordingHost host;
    CatalogueRun run;
    const UpdateCheckContext context = contextFor(server, folder, keyLine);
    run.exitCode =
        shownCheck(host, [&](ProgressView& view) { return RefreshCatalogue(context, core, view); });
    run.messages = host.messages();
    run.log = folder.log();
    return run;
}

} // namespace

TEST_F(SignedUpdates, CatalogueRefreshTakesASignedCatalogue) {
    TempDir dir;
    serveCatalogue(dir, Served::Genuine);
    const CatalogueRun run = refreshCatalogue(dir, s_publicLine);
    EXPECT_EQ(run.exitCode, std::nullopt) << run.messages;
    EXPECT_EQ(readFile(dir / "launcher/XML/GameList.xml"), kGameList);
    EXPECT_EQ(readFile(dir / "launcher/XML/RegionList.xml"), kRegionList);
}

TEST_F(SignedUpdates, CatalogueRefreshRefusesACatalogueTheKeyDidNotSign) {
    for (const ServedCase& c : kRefusals) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        serveCatalogue(dir, c.served);
        const CatalogueRun run = refreshCatalogue(dir, s_publicLine);
        EXPECT_EQ(run.exitCode, LauncherCore::kExitFailure);
        EXPECT_EQ(run.messages, "错误: XML列表更新检查失败\n");
        EXPECT_FALSE(fs::exists(dir / "launcher/XML/GameList.xml"));
        EXPECT_FALSE(fs::exists(dir / "launcher/XML/RegionList.xml"));
        EXPECT_NE(run.log.find("XML列表更新检查失败！"), std::string::npos) << run.log;
        EXPECT_NE(run.log.find("更新签名未通过验证"), std::string::npos) << run.log;
    }
}

// The signed digest file is genuine, but the catalogue file served beside it is not: with
// a key the signature covers the file, without one it is taken as it always was.
TEST_F(SignedUpdates, ACatalogueFileSwappedUnderASignedDigestIsRefusedOnlyWithAKey) {
    TempDir dir;
    serveCatalogue(dir, Served::Genuine);
    writeFile(dir / "server/Launcher/GameList.xml", kEvilGameList);

    const CatalogueRun keyed = refreshCatalogue(dir, s_publicLine);
    EXPECT_EQ(keyed.exitCode, LauncherCore::kExitFailure);
    EXPECT_EQ(keyed.messages, "错误: 游戏列表更新获取失败\n");
    EXPECT_FALSE(fs::exists(dir / "launcher/XML/GameList.xml"));
    EXPECT_NE(keyed.log.find("/Launcher/GameList.xml"), std::string::npos) << keyed.log;

    if (hasBuiltInKey())
        return;
    fs::remove(dir / "launcher" / kUpdateKeyFileName);
    const CatalogueRun unkeyed = refreshCatalogue(dir, "");
    EXPECT_EQ(unkeyed.exitCode, std::nullopt) << unkeyed.messages;
    EXPECT_EQ(readFile(dir / "launcher/XML/GameList.xml"), kEvilGameList);
}

// Answers without end for each file the launcher fetches from the update server: each fetch
// ends as a failed one once the body passes its cap, with a key and without, instead of
// holding the body in memory.
TEST_F(SignedUpdates, EndlessAnswersFromTheUpdateServerFailAtTheirCap) {
    const struct {
        const char* path;
        const char* message;
    } cases[] = {
        {"/Launcher/launcher_md5.dat", "错误: 更新检查失败！\n"},
        {"/Launcher/xml_md5.dat", "错误: XML列表更新检查失败\n"},
        {"/Launcher/GameList.xml", "错误: 游戏列表更新获取失败\n"},
    };
    for (const auto& c : cases) {
        for (const bool keyed : {true, false}) {
            if (!keyed && hasBuiltInKey())
                continue;
            SCOPED_TRACE(std::string(c.path) + (keyed ? " with a key" : " without a key"));
            TempDir dir;
            serveCatalogue(dir, Served::Genuine);
            LauncherFolder folder(dir);
            writeFile(folder.path() / "ORBEN_Launcher", kOldLauncher);
            publish({"launcher", (folder.path() / "ORBEN_Launcher").string(),
                     "http://127.0.0.1/Launcher/L.pak", (dir / "server").string()},
                    operatorKey());
            // Everything else as the genuine trees have it.
            FaultyHttpServer server;
            for (const char* name : {"launcher_md5.dat", "launcher_md5.dat.sig", "xml_md5.dat",
                                     "xml_md5.dat.sig", "GameList.xml", "RegionList.xml"})
                server.script(std::string("/Launcher/") + name,
                              {{200, readFile(dir / "server/Launcher" / name)}});
            FaultyHttpServer::Response endless;
            endless.body = std::string(64 * 1024, 'a');
            endless.endless = true;
            server.script(c.path, {endless});
            if (keyed)
                writeFile(folder.path() / kUpdateKeyFileName, s_publicLine + "\n");
            UpdateCheckContext context;
            context.updateServer = server.host();
            context.programPath = (folder.path() / "ORBEN_Launcher").string();
            context.updateKey = loadUpdateKeyBeside(context.programPath);
            LauncherCore core((folder.path() / "Marvosa.ini").string());
            RecordingHost host;
            const std::optional<int> code = shownCheck(host, [&](ProgressView& view) {
                if (const auto stop = CheckLauncherUpdate(context, view))
                    return stop;
                return RefreshCatalogue(context, core, view);
            });
            EXPECT_EQ(code, LauncherCore::kExitFailure);
            EXPECT_EQ(host.messages(), c.message);
            EXPECT_NE(folder.log().find("字节的上限"), std::string::npos) << folder.log();
        }
    }
}

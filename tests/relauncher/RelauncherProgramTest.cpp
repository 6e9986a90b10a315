// The Relauncher program run as the launcher runs it: a real child process with the five
// tokens, a package published by the publish tool and served by nginx on 127.0.0.1, and a
// "launcher" that is a small script recording the command line it was started with.

#include "common/HttpGet.h"
#include "platform/Gbk.h"
#include "platform/PrivateFolder.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/FaultyHttpServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Runs the real Relauncher against a local web server and judges it by what it leaves behind: exit
// status, standard error, log, launcher file and the record written by the restarted launcher. The
// fixture gives each test its own folder tree with an old launcher and a running server. A test
// publishes a new launcher, turns the result into tokens and starts the program with them.
// Failures come from spoiling a token, the served content or the library search path. Publishing
// needs the server that SetUp starts, and a record is written only when the new launcher really
// runs.
constexpr const char* kOldLauncher = "#!/bin/sh\necho old launcher\n";
constexpr int kFailed = 255; // -1 as an exit status

struct PublishedLauncher {
    std::string url;
    // Stays text, because it goes into the token list exactly as it was published.
    std::string size;
    std::string digest; // upper case, as the launcher hands it on
};

// Replaces spaces and escapes nothing, so a '|' already in the text would be read back as a space.
std::string bars(std::string text) {
    std::replace(text.begin(), text.end(), ' ', '|');
    return text;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return text;
}

// The identifier of a process that has already ended.
std::string endedProcessId() {
    // runChild returns after the child has been reaped, so the identifier no longer belongs to it
    // and Relauncher has no launcher to wait for.
    return std::to_string(runChild({"/bin/true"}).pid);
}

class RelauncherProgram : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_server);
        fs::create_directories(m_games);
        fs::create_directories(m_temp);
        m_nginx = std::make_unique<NginxServer>(m_server);
        writeFile(m_launcher, kOldLauncher);
        // Neither 0644 nor 0755, so a test can tell permissions that were carried over from ones
        // that were merely set to a common default.
        fs::permissions(m_launcher, fs::perms(0750));
    }

    // The script writes its own path and then each argument on a separate line, so a space inside
    // an argument stays distinguishable from a break between two. The record's path is in single
    // quotes because its file name holds spaces.
    std::string newLauncherScript() const {
        return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + m_record.string() + "'\n";
    }

    // Publishes `program` the way an operator would, and reads back what the launcher reads.
    PublishedLauncher publish(const std::string& program) {
        const fs::path build = m_root / "build" / "ORBEN_Launcher";
        fs::create_directories(build.parent_path());
        writeFile(build, program);
        // The %20 stands for a space: the package lies on the server as "New Launcher.pak", the
        // name the failure test reads it by.
        const std::string url = "http://" + m_nginx->host() + "/Launcher/New%20Launcher.pak";
        const ChildResult published =
            runChild({PUBLISH_PROGRAM, "launcher", build.string(), url, m_server.string()});
        // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns one. After a failure the test therefore goes on with whatever
        // could be read.
        EXPECT_EQ(published.exitCode, 0) << published.standardError;

        PublishedLauncher result;
        std::istringstream words(readFile(m_server / "Launcher" / "launcher_url.dat"));
        words >> result.url >> result.size;
        std::istringstream digest(readFile(m_server / "Launcher" / "launcher_md5.dat"));
        digest >> result.digest;
        result.digest = upper(result.digest);
        return result;
    }

    std::vector<std::string> tokensFor(const PublishedLauncher& published,
                                       const std::string& launcherProcessId) const {
        // The order is the one the parser reads. The failure cases change tokens by position, so
        // index 1 must stay the URL, 3 the size and 4 the digest.
        return {launcherProcessId, bars(published.url), bars(m_launcher.string()), published.size,
                published.digest};
    }

    ChildOptions options() const {
        ChildOptions options = headlessProgramOptions(m_games, m_temp);
        // Set low for each run, as the case with the stalling server would otherwise have to wait
        // out the program's own limit.
        options.setVariables[kStallLimitVariable] = "1";
        return options;
    }

    ChildResult runRelauncher(const std::vector<std::string>& tokens,
                              const std::string& libraryPath = {}) {
        std::vector<std::string> arguments{RELAUNCHER_PROGRAM};
        arguments.insert(arguments.end(), tokens.begin(), tokens.end());
        ChildOptions childOptions = options();
        // With no path given, the child keeps the LD_LIBRARY_PATH it inherits instead of getting
        // an empty one.
        if (!libraryPath.empty())
            childOptions.setVariables["LD_LIBRARY_PATH"] = libraryPath;
        return runChild(arguments, childOptions);
    }

    // The log is found here because Relauncher's working folder is m_games. It is GBK text, so it
    // is converted before it is compared with the UTF-8 literals of the tests.
    std::string log() const { return gbkToUtf8(readFile(m_games / "Update_Log.htm")); }

    // The restarted launcher runs on its own after Relauncher has ended.
    std::string waitForRecord() const {
        // 1000 rounds of 10 ms allow the restarted launcher about ten seconds.
        for (int i = 0; i < 1000; ++i) {
            if (fs::exists(m_record)) {
                std::string text = readFile(m_record);
                // The shell creates the file before printf fills it, so its existence is not
                // enough. Two line feeds mean that the path and one argument have both arrived.
                if (std::count(text.begin(), text.end(), '\n') >= 2)
                    return text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Empty text stands for a timeout and fails the callers' checks.
        return {};
    }

    // Qt keeps its own runtime folder in the temporary folder too.
    bool leftInTemp() const {
        return fs::exists(m_temp / kPrivateFolderName / "Zelv_Launcher.pak") ||
               fs::exists(m_temp / kPrivateFolderName / "Zelv_Launcher.new");
    }

    static std::vector<std::string> namesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A directory iterator promises no order, so the names are sorted before they are compared
        // with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The order of these members matters: each path is built from one declared above it.
    // Destruction runs in reverse, so the server goes first and m_dir last, after everything that
    // uses its folder.
    TempDir m_dir;
    const fs::path m_root = m_dir.path();
    const fs::path m_server = m_root / "server";
    const fs::path m_games = m_root / "My Games";
    const fs::path m_temp = m_root / "tmp";
    const fs::path m_launcher = m_games / "ORBEN Launcher";
    const fs::path m_record = m_root / "restart record.txt";
    std::unique_ptr<NginxServer> m_nginx;
};

} // namespace

TEST_F(RelauncherProgram, ReplacesTheLauncherInAFolderWithSpacesAndRestartsIt) {
    const PublishedLauncher published = publish(newLauncherScript());

    std::vector<std::string> arguments{RELAUNCHER_PROGRAM};
    for (const std::string& token : tokensFor(published, endedProcessId()))
        arguments.push_back(token);
    ChildProgram relauncher(arguments, options());
    const ChildResult& result = relauncher.wait();

    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(readFile(m_launcher), newLauncherScript());
    struct stat info {};
    ASSERT_EQ(stat(m_launcher.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so an
    // added special bit would fail too.
    EXPECT_EQ(info.st_mode & 07777, 0750u) << "the launcher keeps its permissions";

    // The restarted launcher got its path back with the spaces and the field to wait on.
    EXPECT_EQ(waitForRecord(),
              m_launcher.string() + "\nID:" + std::to_string(relauncher.pid()) + "\n");
    const std::string text = log();
    EXPECT_NE(text.find("更新完毕，重新启动游戏。"), std::string::npos) << text;
    EXPECT_NE(text.find("程序正常结束。"), std::string::npos) << text;
    EXPECT_FALSE(leftInTemp()) << "package and unpacked file are removed";
    // The exact listing also catches a temporary copy left beside the launcher.
    EXPECT_EQ(namesIn(m_games), (std::vector<std::string>{"ORBEN Launcher", "Update_Log.htm"}));
}

TEST_F(RelauncherProgram, WaitsUntilTheLauncherHasEnded) {
    const PublishedLauncher published = publish(newLauncherScript());

    // The "old launcher" still runs when Relauncher starts; just before it ends it takes a
    // copy of Relauncher's log, which must not show any download step yet.
    const fs::path snapshot = m_root / "log at launcher end.htm";
    // Waits up to 500 times 0.02 s, ten seconds, for the log to hold something. The further 0.3 s
    // gives a Relauncher that did not wait the time to log its connection step, which the snapshot
    // would then show.
    const std::string script =
        "for i in $(seq 500); do [ -s Update_Log.htm ] && break; sleep 0.02; done; sleep 0.3; "
        "cat Update_Log.htm > '" +
        snapshot.string() + "'";
    ChildOptions inGames;
    // The script names Update_Log.htm without a folder, so it has to run where Relauncher writes
    // it.
    inGames.workingFolder = m_games;
    ChildProgram oldLauncher({"/bin/sh", "-c", script}, inGames);
    const std::string launcherProcessId = std::to_string(oldLauncher.pid());

    // The old launcher is reaped only on the next line. Until then it stays a zombie whose
    // identifier still exists, so Relauncher must count a zombie as ended; asking only whether the
    // identifier exists would keep it waiting.
    const ChildResult result = runRelauncher(tokensFor(published, launcherProcessId));
    oldLauncher.wait();

    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    const std::string before = gbkToUtf8(readFile(snapshot));
    EXPECT_NE(before.find("Zelv Relauncher Log"), std::string::npos) << "Relauncher had started";
    EXPECT_EQ(before.find("服务器连接中"), std::string::npos) << before;
    EXPECT_EQ(readFile(m_launcher), newLauncherScript());
}

struct FailureCase {
    const char* name;
    // Receives tokens that would lead to a successful update, so the change it makes is what
    // causes the failure.
    std::function<void(std::vector<std::string>& tokens, const fs::path& server)> change;
    std::string message; // first line of the message box
    std::string logLine;
};

TEST_F(RelauncherProgram, AFailureLeavesTheOldLauncherAndNoFiles) {
    const PublishedLauncher published = publish(newLauncherScript());
    const std::string host = "http://" + m_nginx->host();
    // Nothing is expected to listen on this port, so the connection is refused rather than
    // answered with an error page.
    const std::string nobody = "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
    FaultyHttpServer hostile;
    hostile.script("/Launcher/New.pak",
                   {{200, readFile(m_server / "Launcher" / "New Launcher.pak"), false, 40}});
    const std::string stalling = "http://" + hostile.host();
    // The wrong digest has the proper 32 characters, so it is the comparison that refuses it and
    // not the parser. Code 28 in the stalling case is libcurl's number for an operation that timed
    // out. The last two cases fail while the arguments are read, before any request.
    const std::vector<FailureCase> cases = {
        {"wrong digest",
         [](auto& tokens, auto&) { tokens[4] = "0123456789ABCDEF0123456789ABCDEF"; },
         "更新文件出错，请重新启动程序！", "下载的文件不正确。"},
        {"package missing on the server",
         [&](auto& tokens, auto&) { tokens[1] = host + "/Launcher/Missing.pak"; },
         "服务器上无法找到目标文件", "目标服务器报400以上错误：404！"},
        {"package is no archive",
         [&](auto& tokens, const fs::path& server) {
             // The digest belongs to the unpacked launcher and not to the package, so a file that
             // cannot be unpacked is reported as such and never gets as far as the comparison.
             writeFile(server / "Launcher" / "page.pak", "<html>maintenance</html>");
             tokens[1] = host + "/Launcher/page.pak";
         },
         "解压缩更新文件失败。", "<li>解压缩更新文件失败。"},
        {"no server", [&](auto& tokens, auto&) { tokens[1] = nobody + "/Launcher/New.pak"; },
         "无法连接到服务器。", "无法连接到服务器。"},
        {"server stalls", [&](auto& tokens, auto&) { tokens[1] = stalling + "/Launcher/New.pak"; },
         "网络错误。", "网络错误：28"},
        {"four tokens", [](auto& tokens, auto&) { tokens.resize(4); }, "使用方法错误！",
         "无效的启动参数！"},
        {"size 0", [](auto& tokens, auto&) { tokens[3] = "0"; }, "使用方法错误！",
         "无效的启动参数！"},
    };
    for (const FailureCase& failure : cases) {
        SCOPED_TRACE(failure.name);
        std::vector<std::string> tokens = tokensFor(published, endedProcessId());
        failure.change(tokens, m_server);

        const ChildResult result = runRelauncher(tokens);
        EXPECT_EQ(result.exitCode, kFailed);
        // The message box is answered through ORBEN_AUTO_ANSWER, and its text can be read on
        // standard error.
        EXPECT_NE(result.standardError.find("错误: " + failure.message), std::string::npos)
            << result.standardError;
        EXPECT_NE(log().find(failure.logLine), std::string::npos) << log();
        EXPECT_EQ(readFile(m_launcher), kOldLauncher);
        EXPECT_FALSE(fs::exists(m_record)) << "nothing was started";
        EXPECT_FALSE(leftInTemp());
    }
}

// The launcher's path may be a link (a desktop's shortcut folder): the file it names is
// replaced and the link kept. Copies a killed replacement left beside it are cleared.
TEST_F(RelauncherProgram, ReplacesTheTargetOfALinkAndClearsStaleCopies) {
    const PublishedLauncher published = publish(newLauncherScript());
    const fs::path real = m_root / "install" / "ORBEN_Launcher.real";
    fs::create_directories(real.parent_path());
    fs::rename(m_launcher, real);
    fs::create_symlink(real, m_launcher);
    // This ending has six characters, the form mkstemp produces, and is expected to be cleared.
    // The four letters of "keep" do not fit that form, so the next file must survive.
    writeFile(real.parent_path() / ".ORBEN_Launcher.real.new-Xy12Zw", "half a launcher");
    writeFile(real.parent_path() / ".ORBEN_Launcher.real.new-keep", "not one of ours");

    const ChildResult result = runRelauncher(tokensFor(published, endedProcessId()));
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_TRUE(fs::is_symlink(m_launcher));
    EXPECT_EQ(readFile(real), newLauncherScript());
    EXPECT_EQ(namesIn(real.parent_path()),
              (std::vector<std::string>{".ORBEN_Launcher.real.new-keep", "ORBEN_Launcher.real"}));
    EXPECT_FALSE(waitForRecord().empty());
}

// libcurl is loaded on the first request: one that cannot be loaded, or one too old for the
// options every request sets, fails the download with a clear reason and fetches nothing.
TEST_F(RelauncherProgram, WithoutAFittingLibcurlTheDownloadFailsClearly) {
    const PublishedLauncher published = publish(newLauncherScript());
    const fs::path broken = m_root / "broken-libcurl";
    fs::create_directories(broken);
    writeFile(broken / "libcurl.so.4", ""); // what the loader finds first, and cannot load
    // Each case puts one folder into the loader's search path. The numbers in the log are
    // libcurl's own: 2 for a failed initialisation, 48 for an unknown option.
    const struct {
        const char* name;
        std::string libraryPath;
        std::string reason; // on standard error and in the log
        std::string logLine;
    } cases[] = {
        {"cannot be loaded", broken.string(), "cannot load libcurl.so.4", "网络错误：2"},
        {"too old", OLDER_LIBCURL_FOLDER,
         "the installed libcurl refused CURLOPT_PROTOCOLS_STR (An unknown option was passed in "
         "to libcurl); install libcurl4 7.85.0 or newer",
         "网络错误：48"},
    };
    for (const auto& library : cases) {
        SCOPED_TRACE(library.name);
        const ChildResult result =
            runRelauncher(tokensFor(published, endedProcessId()), library.libraryPath);
        EXPECT_EQ(result.exitCode, kFailed);
        EXPECT_NE(result.standardError.find(library.reason), std::string::npos)
            << result.standardError;
        // The box shows only the general network message; the precise reason is checked separately
        // above.
        EXPECT_NE(result.standardError.find("错误: 网络错误。"), std::string::npos)
            << result.standardError;
        EXPECT_NE(log().find(library.logLine), std::string::npos) << log();
        EXPECT_EQ(readFile(m_launcher), kOldLauncher);
        EXPECT_FALSE(leftInTemp());
    }
}

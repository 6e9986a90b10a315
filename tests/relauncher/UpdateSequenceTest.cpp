// The update sequence in this process with a recording view: what the window is told, in
// which order, and how the byte counts are shown. The package is made by the zip tool.

#include "relauncher/UpdateSequence.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ReferenceMd5.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Runs the update sequence inside the test process, with a local web server and packages made by
// zip, and checks what it tells its view and what ends up installed. RecordingView keeps texts,
// bar percentages and error boxes in three lists in the order they come, and answers a box at once
// with Ok. Both tests redirect the temporary and cache folders before the run, because the
// sequence shares this process's environment. Each run gets the identifier of an ended process, so
// it goes on to the download without a launcher to wait for.
class RecordingView : public ProgressView {
public:
    void showWindow() override { events.push_back("window"); }
    // Which line was meant is dropped, so the texts of different lines form a single sequence.
    void setLine(Line, const std::string& text) override { events.push_back(text); }
    void setBar(Bar, int percent) override { progress.push_back(percent); }
    MessageBoxAnswer showBox(const std::string& text, const std::string&, MessageBoxButtons,
                             MessageBoxIcon) override {
        errors.push_back(text);
        return MessageBoxAnswer::Ok;
    }

    std::vector<std::string> events;
    // Holds the percentages whichever bar they were for, so the check for rising values covers
    // them together.
    std::vector<int> progress;
    std::vector<std::string> errors;
};

std::string md5Upper(const fs::path& file) {
    std::string digest = referenceMd5OfFile(file);
    std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
    return digest;
}

} // namespace

TEST(UpdateSequence, ShowsEachStepAndTheBytesReceived) {
    TempDir dir;
    fs::create_directories(dir / "server");
    fs::create_directories(dir / "tmp");
    ScopedEnvironment temporary("TMPDIR", (dir / "tmp").string() + "/");
    ScopedEnvironment cache("XDG_CACHE_HOME", (dir / "tmp").string());

    // Incompressible, so that the package arrives in many pieces.
    const std::string program = "#!/bin/sh\nexit 0\n" + randomBytes(30000, 3);
    writeFile(dir / "ORBEN_Launcher.new", program);
    // The -j option stores the file without its folders, so the archive holds a single entry at
    // the top level.
    ASSERT_EQ(runChild({"/usr/bin/zip", "-q", "-j", (dir / "server" / "L.pak").string(),
                        (dir / "ORBEN_Launcher.new").string()})
                  .exitCode,
              0);
    const auto packageSize = static_cast<int>(fs::file_size(dir / "server" / "L.pak"));
    writeFile(dir / "ORBEN_Launcher", "old");
    NginxServer server(dir / "server");

    // The server announced half the real size: the text shows the truth, the bar stops at 100.
    const std::string announced = std::to_string(packageSize / 2);
    RecordingView view;
    UpdateSequence sequence(view);
    const UpdateOutcome outcome = sequence.run(
        {std::to_string(runChild({"/bin/true"}).pid), "http://" + server.host() + "/L.pak",
         (dir / "ORBEN_Launcher").string(), announced, md5Upper(dir / "ORBEN_Launcher.new")});

    ASSERT_EQ(outcome.exitCode, UpdateSequence::kExitReplaced)
        << (outcome.failure ? outcome.failure->logLine : "");
    EXPECT_FALSE(outcome.failure);
    EXPECT_TRUE(view.errors.empty());
    EXPECT_EQ(readFile(dir / "ORBEN_Launcher"), program);

    const std::string total = std::to_string(packageSize);
    const std::string first = "正在下载更新： 0 / " + announced + ", 0%";
    // A package of 30201 bytes is announced as 15100, and the last text shows 3020100 / 15100 =
    // 200%. Integer division drops the rest in both places.
    const std::string last = "正在下载更新： " + total + " / " + announced + ", " +
                             std::to_string(packageSize * 100 / (packageSize / 2)) + "%";
    const auto firstAt = std::find(view.events.begin(), view.events.end(), first);
    const auto lastAt = std::find(view.events.begin(), view.events.end(), last);
    ASSERT_NE(firstAt, view.events.end()) << ::testing::PrintToString(view.events);
    ASSERT_NE(lastAt, view.events.end());
    EXPECT_GT(lastAt - firstAt, 10) << "the count moves while the package arrives";

    const std::vector<std::string> before = {"window", "等待中……", "服务器连接中……",
                                             "正在打开待写入文件……", "正在下载文件……"};
    // Compares the whole list, so a text added, dropped or moved before the first count fails
    // here.
    EXPECT_EQ(std::vector<std::string>(view.events.begin(), firstAt), before);
    const std::vector<std::string> after = {"接收完毕，正在更新文件……", "解压缩更新文件中",
                                            "重新启动游戏。"};
    // Starts right after the first appearance of the final count, so showing that count twice
    // would fail as well.
    EXPECT_EQ(std::vector<std::string>(lastAt + 1, view.events.end()), after);

    // The bar must not step back during the run, and it ends at 100 even though the text goes on
    // to about 200%.
    EXPECT_TRUE(std::is_sorted(view.progress.begin(), view.progress.end()));
    EXPECT_EQ(view.progress.front(), 0);
    EXPECT_EQ(view.progress.back(), 100);
}

TEST(UpdateSequence, WhatIsInstalledIsWhatWasChecked) {
    TempDir dir;
    fs::create_directories(dir / "server");
    const fs::path cache = dir / "cache";
    // Created up front because the planter thread writes into it, possibly before the sequence has
    // used it.
    fs::create_directories(cache / "orben-launcher");
    fs::create_directories(dir / "tmp");
    ScopedEnvironment temporary("TMPDIR", (dir / "tmp").string() + "/");
    ScopedEnvironment cacheHome("XDG_CACHE_HOME", cache.string());

    // Large enough that unpacking it takes a while.
    const std::string program = "#!/bin/sh\nexit 0\n" + randomBytes(4 * 1024 * 1024, 5);
    writeFile(dir / "ORBEN_Launcher.new", program);
    ASSERT_EQ(runChild({"/usr/bin/zip", "-q", "-j", (dir / "server" / "L.pak").string(),
                        (dir / "ORBEN_Launcher.new").string()})
                  .exitCode,
              0);
    writeFile(dir / "ORBEN_Launcher", "old");
    NginxServer server(dir / "server");

    // Whoever can write the temporary folder keeps putting a program of their own under the
    // unpacked launcher's name while the update runs.
    const fs::path unpacked = cache / "orben-launcher" / "Zelv_Launcher.new";
    const std::string planted = "#!/bin/sh\necho planted\n";
    std::atomic<bool> stop{false};
    std::thread planter([&] {
        // Written under another name and then renamed over the target. A rename replaces the name
        // in one step, so the sequence meets a complete planted program and not a half-written
        // one.
        const fs::path staged = cache / "orben-launcher" / "planted";
        for (int i = 0; !stop; ++i) {
            writeFile(staged, planted);
            // With an error code the rename does not throw; an exception leaving the thread's
            // function would end the whole test program.
            std::error_code ignored;
            fs::rename(staged, unpacked, ignored);
        }
    });
    RecordingView view;
    UpdateSequence sequence(view);
    // The announced size of 100 is far below the real one, which affects the display and not
    // whether the package is accepted.
    const UpdateOutcome outcome = sequence.run(
        {std::to_string(runChild({"/bin/true"}).pid), "http://" + server.host() + "/L.pak",
         (dir / "ORBEN_Launcher").string(), "100", md5Upper(dir / "ORBEN_Launcher.new")});
    // The thread has to be stopped and joined before the test can return, as destroying a joinable
    // std::thread calls std::terminate. That is why no ASSERT stands between its start and this
    // point.
    stop = true;
    planter.join();

    // The genuine launcher, or the old one after a refused update: never the planted one.
    // (Compared as truths: the program is too large to print.)
    const std::string installed = readFile(dir / "ORBEN_Launcher");
    EXPECT_FALSE(installed == planted) << "the planted program was installed";
    // Timing decides which of the two outcomes occurs, so both are accepted, but the file on disk
    // must agree with the outcome reported.
    if (outcome.exitCode == UpdateSequence::kExitReplaced)
        EXPECT_TRUE(installed == program);
    else
        EXPECT_TRUE(installed == "old");
}

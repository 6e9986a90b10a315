#pragma once

#include "common/ProgressView.h"
#include "platform/PrivateFolder.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/ReferenceMd5.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A ZIP archive made by the `zip` tool holding `content` as its one entry, stored or deflated.
std::string ZipArchive(const std::string& content, bool stored);

// A delta that turns `oldContent` into `newContent`, made by the zstd program itself; its
// frame names the size it makes unless `declaresSize` is false.
std::string zstdPatch(const std::filesystem::path& workFolder, const std::string& oldContent,
                      const std::string& newContent, bool declaresSize = true);

// One block of an update list, written the way the servers write it (CR LF line ends).
std::string ListBlock(const std::string& action, const std::vector<std::string>& fieldLines);
// A create/replaceto/append field set for `content`: name, optional path and old_name, size, md5.
std::vector<std::string> Fields(const std::string& name, const std::string& path,
                                const std::string& content, const std::string& oldName = {});

// The files a patch server publishes, laid out below `root` the way the requests address
// them ("gm50/<path>/<name>.bz2", "gm50/Update.TXT", "gm50/update_md5.dat").
class PatchServerTree {
public:
    explicit PatchServerTree(std::filesystem::path root) : m_root(std::move(root)) {}
    void addPacked(const std::string& path, const std::string& name, const std::string& content,
                   bool stored = false);
    void publishList(const std::string& listText);

private:
    std::filesystem::path m_root;
};

// The Patcher's steps return their failure and the run reports it (PatchWorker): reports
// `failure` the same way on `view`, and tells whether there was one.
bool Fails(ProgressView& view, const std::optional<FlowFailure>& failure);

// The game folder's log, turned back into UTF-8.
std::string ReadPatchLog(const std::filesystem::path& folder);
int CountOf(const std::string& text, const std::string& needle);

// Makes `folder` pass the 5.0 product check.
void MakeProductFolder(const std::filesystem::path& folder);

// Runs the Patcher program in `folder` without a screen, boxes answered with `autoAnswer`,
// packed downloads going to `tempFolder`.
ChildResult RunPatcher(const std::filesystem::path& folder, const std::vector<std::string>& args,
                       const std::filesystem::path& tempFolder,
                       const std::string& autoAnswer = "ok");

// A game folder that passes the product check, a server folder and a temporary folder, and
// the Patcher program run in the game folder as the launcher runs it.
class PatcherRunTest : public ::testing::Test {
protected:
    void SetUp() override;
    std::filesystem::path game() const { return m_root / "game"; }
    std::filesystem::path www() const { return m_root / "www"; }
    std::filesystem::path temp() const { return m_root / "temp"; }
    // Where the Patcher run with temp() keeps its temporary files.
    std::filesystem::path privateTemp() const { return temp() / kPrivateFolderName; }
    ChildResult run(const std::string& host, const std::string& answer = "ok") {
        return RunPatcher(game(), {host, "80"}, temp(), answer);
    }

    TempDir m_root;
};

// A display that remembers every report, for checking what the player would have seen.
class RecordingDisplay : public ProgressView {
public:
    void setLine(Line line, const std::string& text) override {
        add((line == Line::Status ? "status:" : "line:") + text);
    }
    void setBar(Bar bar, int percent) override {
        add((bar == Bar::Overall ? "overall:" : "bar:") + std::to_string(percent));
    }
    MessageBoxAnswer showBox(const std::string& text, const std::string&, MessageBoxButtons,
                             MessageBoxIcon) override {
        add("error:" + text);
        return MessageBoxAnswer::Ok;
    }

    std::vector<std::string> events();
    std::vector<std::string> eventsStartingWith(const std::string& prefix);
    bool saw(const std::string& event);

private:
    void add(std::string event);
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// A display through which someone who may rename in the temporary folder gets between the
// check of a received file and its install: when the detail line `line` is shown, a file
// holding `bytes` is renamed over `file`.
class NameSwappingDisplay : public RecordingDisplay {
public:
    NameSwappingDisplay(std::string line, std::filesystem::path file, std::string bytes)
        : m_line(std::move(line)), m_file(std::move(file)), m_bytes(std::move(bytes)) {}
    void setLine(Line line, const std::string& text) override;
    // Whether a file stood under the name when it was swapped.
    bool swappedAFile() const { return m_swappedAFile; }

private:
    std::string m_line;
    std::filesystem::path m_file;
    std::string m_bytes;
    bool m_swapped = false;
    bool m_swappedAFile = false;
};

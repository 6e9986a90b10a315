#pragma once

#include "patcher/check/QuickCheckRecord.h"

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>

// Reading every game file at every start costs seconds of CPU, and minutes on a cold disk,
// for a game that has not changed. A file whose facts (size, times, inode, device) are those
// recorded when it was last read has not been written since, so its recorded digest stands
// for reading it. The decisions made on it are the ones reading would give.
//
// A write in the same clock tick as the reading could leave every fact as it was, so a file
// changed too shortly before the run that read it is read again (the racy-timestamp rule).
// Every file is read again when the record is missing, damaged or of another format version,
// when the last run that read everything lies seven days back, and when asked to (--verify).
class QuickCheck {
public:
    // A file changed less than this before the run that read it is read again.
    static constexpr std::chrono::seconds kRacyMargin{2};
    // How long the record may stand in for reading everything.
    static constexpr std::chrono::hours kFullCheckPeriod{7 * 24};

    // Reads the record in `gameFolder`; `readEverything` sets it aside.
    QuickCheck(std::string gameFolder, bool readEverything);

    // True when this run reads every file it checks.
    bool readsEverything() const { return m_readEverything; }
    // The recorded digest of the game file `path` (as PatchSession::gamePath names it), when
    // it may stand for reading the file.
    std::optional<std::string> recordedDigest(const std::string& path) const;
    // The digest of `path`: the recorded one, or what `read` gives (which may throw), then
    // remembered for the next run.
    std::string digestOf(const std::string& path, const DigestReader& read);
    // Writes what this run knows to the record. When the run ended before the end of the
    // list (`finished` false), files it did not reach keep what the record said of them.
    bool save(bool finished, std::string* error = nullptr) const;

    std::string recordFile() const;

private:
    std::string keyOf(const std::string& path) const;

    std::string m_gameFolder;
    std::int64_t m_startNs; // before any file of this run was looked at
    std::optional<QuickCheckRecord> m_previous;
    bool m_readEverything;
    QuickCheckRecord m_current;
    std::set<std::string> m_consulted;
};

#include "patcher/check/QuickCheck.h"

#include "platform/AtomicFile.h"
#include "platform/FileContents.h"

#include <algorithm>

namespace {

// Far above any record a list of at most 16 MiB can lead to; a larger file is not ours.
constexpr std::uint64_t kMaxRecordBytes = 64ull * 1024 * 1024;

std::int64_t nanosecondsOf(std::chrono::nanoseconds span) {
    return static_cast<std::int64_t>(span.count());
}

// The record is the Patcher's own file: a link planted under its name is not read.
std::optional<QuickCheckRecord> readRecord(const std::string& file) {
    const std::optional<std::string> text = readOwnRecord(file, kMaxRecordBytes);
    return text ? parseQuickCheckRecord(*text) : std::nullopt;
}

} // namespace

QuickCheck::QuickCheck(std::string gameFolder, bool readEverything)
    : m_gameFolder(std::move(gameFolder)), m_startNs(wallClockNs()),
      m_previous(readRecord(recordFile())) {
    const std::int64_t period = nanosecondsOf(kFullCheckPeriod);
    const std::int64_t margin = nanosecondsOf(kRacyMargin);
    // A full check dated in the future means the clock was turned back: its age is unknown.
    m_readEverything = readEverything || !m_previous ||
                       m_startNs - m_previous->fullCheckNs > period ||
                       m_previous->fullCheckNs > m_startNs + margin;
}

std::string QuickCheck::recordFile() const {
    return m_gameFolder + "/" + kQuickCheckFileName;
}

std::string QuickCheck::keyOf(const std::string& path) const {
    const std::string prefix = m_gameFolder + "/";
    return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path;
}

std::optional<std::string> QuickCheck::recordedDigest(const std::string& path) const {
    if (m_readEverything)
        return std::nullopt;
    const auto found = m_previous->files.find(keyOf(path));
    if (found == m_previous->files.end())
        return std::nullopt;
    const RecordedFile& recorded = found->second;
    const std::int64_t lastChange = std::max(recorded.facts.modifiedNs, recorded.facts.changedNs);
    if (lastChange + nanosecondsOf(kRacyMargin) >= recorded.checkedNs)
        return std::nullopt;
    const std::optional<FileFacts> now = factsOf(path);
    if (!now || *now != recorded.facts)
        return std::nullopt;
    return recorded.digest;
}

std::string QuickCheck::digestOf(const std::string& path, const DigestReader& reader) {
    const std::string key = keyOf(path);
    m_consulted.insert(key);
    if (std::optional<std::string> digest = recordedDigest(path)) {
        m_current.files[key] = m_previous->files.at(key);
        return *digest;
    }
    m_current.files.erase(key);
    // A file that changed while it was read has no one digest to remember.
    ReadDigest read = readDigestUnchanged(path, reader);
    if (read.unchanged && isRecordablePath(key))
        m_current.files[key] = RecordedFile{read.digest, *read.unchanged, m_startNs};
    return std::move(read.digest);
}

bool QuickCheck::save(bool finished, std::string* error) const {
    QuickCheckRecord record;
    record.files = m_current.files;
    if (!finished && m_previous) {
        for (const auto& [key, file] : m_previous->files)
            if (!m_consulted.count(key))
                record.files.emplace(key, file);
    }
    if (m_readEverything)
        record.fullCheckNs = finished ? m_startNs : (m_previous ? m_previous->fullCheckNs : 0);
    else
        record.fullCheckNs = m_previous->fullCheckNs;
    // Replaces the name: a link planted under it is replaced, not written through.
    AtomicFileOptions options;
    options.replaceLinks = true;
    return replaceFileContents(recordFile(), formatQuickCheckRecord(record), error, options);
}

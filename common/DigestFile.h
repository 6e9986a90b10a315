#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Readers of the small digest files the servers publish.

// The most a digest file (and the launcher's launcher_url.dat) may hold when fetched: a few
// words. A longer answer is refused as it arrives, so a hostile server cannot fill the
// program's memory before anything is checked.
inline constexpr std::size_t kMaxDigestFileBytes = 4 * 1024;

enum class DigestFileReader {
    Launcher, // trims spaces, line feeds, carriage returns
    Patcher,  // also trims tabs
};

// "launcher_md5.dat", "update_md5.dat": trims the text and keeps at most 32 characters,
// logging a warning when it was longer.
std::string readSingleDigest(std::string_view text, DigestFileReader reader);

struct XmlDigests {
    std::string gameList;   // first word; empty when missing
    std::string regionList; // second word; empty when missing
};

// "xml_md5.dat": the first two white-space separated words, kept as they are; a word longer
// than 32 characters is logged as a warning (it will then differ and cause a download).
XmlDigests readXmlDigests(std::string_view text);

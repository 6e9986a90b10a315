#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the launcher passes: the patch server's host, a second token it must also give (the
// port; requests go to the host as written) and, from launchers that know it, the game's
// code as "GAME:CODE", which the signed update list must name.
// Options after them: "--verify" reads every game file again instead of trusting the
// record of the last check, and "--max-download-kbps=N" caps the downloads at N KiB/s.
struct PatcherCommandLine {
    std::string host;
    std::string second;
    std::string gameCode;      // empty when not given
    bool gameTokenBad = false; // a GAME: token without a code 0 to 9
    bool verify = false;
    std::uint64_t maxDownloadKBps = 0; // 0: no cap
    bool rateTokenBad = false;         // a cap that is not a whole number
    bool valid() const {
        return !host.empty() && !second.empty() && !gameTokenBad && !rateTokenBad;
    }
};

inline constexpr char kGameToken[] = "GAME:";
inline constexpr char kVerifyOption[] = "--verify";
inline constexpr char kMaxDownloadOption[] = "--max-download-kbps=";
// Far beyond any line; keeps the cap in bytes per second well inside 64 bits.
inline constexpr std::uint64_t kMaxDownloadKBps = 1ull << 32;

// The first two tokens after the program name, then a GAME: token and the options in any
// order; other tokens are ignored.
PatcherCommandLine readPatcherCommandLine(const std::vector<std::string>& arguments);

// A 5.0 installation has both kinds of data file in its "bin" folder.
bool isProduct50(const std::string& gameFolder);

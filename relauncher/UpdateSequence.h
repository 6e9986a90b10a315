#pragma once

#include "common/ProgressView.h"
#include "relauncher/RelauncherArguments.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How the self-update ended: the exit code, and what failed when it did. The caller shows
// the failure (log line and box), so the same steps can run under any window.
struct UpdateOutcome {
    int exitCode = 0;
    std::optional<FlowFailure> failure;
};

// The whole self-update in one pass: wait for the launcher to end, download the package,
// unpack it, check the digest, put the new launcher in place and start it. Runs on the
// calling thread; the view is updated as it goes.
class UpdateSequence {
public:
    static constexpr int kExitReplaced = 0; // the launcher file was replaced
    static constexpr int kExitFailed = -1;

    explicit UpdateSequence(ProgressView& view);

    // `tokens` are the command-line arguments after the program name.
    UpdateOutcome run(const std::vector<std::string>& tokens);

private:
    // Downloads the package, unpacks the launcher and checks its digest (fetchPackedFile).
    std::optional<FlowFailure> fetch(const RelauncherArguments& arguments);
    std::optional<FlowFailure> replace(const std::string& launcherPath,
                                       const std::string& expectedDigest);
    void restart(const std::string& launcherPath);

    void step(const char* text);
    void showDownloadProgress(std::uint64_t received, std::int32_t size);

    ProgressView& m_view;
    std::string m_packagePath;
    std::string m_unpackedPath;
};

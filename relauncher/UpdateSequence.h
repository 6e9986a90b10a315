#pragma once

#include "relauncher/RelauncherArguments.h"
#include "relauncher/UpdateView.h"

#include <cstdint>
#include <string>
#include <vector>

// The whole self-update in one pass: wait for the launcher to end, download the package,
// unpack it, check the digest, put the new launcher in place and start it. Runs on the
// calling thread; the view is updated as it goes.
class UpdateSequence {
public:
    static constexpr int kExitReplaced = 0; // the launcher file was replaced
    static constexpr int kExitFailed = -1;

    explicit UpdateSequence(UpdateView& view);

    // `tokens` are the command-line arguments after the program name. Returns the exit code.
    int run(const std::vector<std::string>& tokens);

private:
    bool download(const RelauncherArguments& arguments);
    bool unpack();
    bool verify(const RelauncherArguments& arguments);
    bool replace(const std::string& launcherPath);
    void restart(const std::string& launcherPath);

    void step(const char* text);
    void showDownloadProgress(std::uint64_t received, std::int32_t size);
    int failWith(const char* message);

    UpdateView& m_view;
    std::string m_packagePath;
    std::string m_unpackedPath;
};

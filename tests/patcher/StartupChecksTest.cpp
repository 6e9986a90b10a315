// The Patcher's command line: the options after the host and the port.
#include "patcher/StartupChecks.h"

#include <gtest/gtest.h>

namespace {

TEST(PatcherCommandLineTest, OptionsAfterHostAndPort) {
    // The rows mix accepted and refused lines. 4294967297 is 2^32 + 1, so a parser that cut the
    // number to 32 bits would get 1 and wrongly accept it. "GAME:3" and "--verify=yes" do not make
    // a line invalid, and the latter does not turn verify on either.
    const struct {
        std::vector<std::string> options;
        bool valid;
        bool verify;
        std::uint64_t maxKBps;
    } cases[] = {
        {{}, true, false, 0},
        {{"--verify"}, true, true, 0},
        {{"GAME:3", "--max-download-kbps=64", "--verify"}, true, true, 64},
        {{"--max-download-kbps=0"}, true, false, 0},
        {{"--max-download-kbps="}, false, false, 0},
        {{"--max-download-kbps=-1"}, false, false, 0},
        {{"--max-download-kbps=12k"}, false, false, 0},
        {{"--max-download-kbps=99999999999999999999999"}, false, false, 0},
        {{"--max-download-kbps=4294967297"}, false, false, 0},
        {{"--verify=yes"}, true, false, 0},
    };
    for (const auto& c : cases) {
        // The program name fills index 0, as in argv, so the options under test start at index 3.
        std::vector<std::string> arguments{"Patcher", "host", "80"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const PatcherCommandLine commandLine = readPatcherCommandLine(arguments);
        const std::string what = ::testing::PrintToString(c.options);
        EXPECT_EQ(commandLine.valid(), c.valid) << what;
        // The verify and maxKBps columns count only for accepted lines; in the refused rows they
        // are just filler.
        if (!c.valid)
            continue;
        EXPECT_EQ(commandLine.verify, c.verify) << what;
        EXPECT_EQ(commandLine.maxDownloadKBps, c.maxKBps) << what;
    }
}

} // namespace

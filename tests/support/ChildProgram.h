#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

// Runs a program as a real child process, the way another program would start it: its own
// working folder, an environment built from ours with changes, standard output and error
// captured.
struct ChildOptions {
    std::filesystem::path workingFolder;             // empty: ours
    std::map<std::string, std::string> setVariables; // added or replaced
    std::vector<std::string> unsetVariables;
};

struct ChildResult {
    pid_t pid = -1;
    int exitCode = -1; // 0..255; 128 + signal when killed
    std::string standardOutput;
    std::string standardError;
};

class ChildProgram {
public:
    ChildProgram(const std::vector<std::string>& arguments, const ChildOptions& options = {});
    ~ChildProgram(); // waits if wait() was not called
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    pid_t pid() const { return m_result.pid; }
    const ChildResult& wait();

private:
    ChildResult m_result;
    int m_outputFd = -1;
    int m_errorFd = -1;
    bool m_waited = false;
};

// How a test runs one of the window programs: in `workingFolder`, drawn off screen, every
// message box answered with OK, and with `tempFolder` (created) as its temporary folder.
ChildOptions headlessProgramOptions(const std::filesystem::path& workingFolder,
                                    const std::filesystem::path& tempFolder);

// Starts the program, waits for it and returns what it did.
ChildResult runChild(const std::vector<std::string>& arguments, const ChildOptions& options = {});

/*
 * Shared helpers for tests that need a log, a shell command or an HTTP body. FreshLog relies on
 * member order: the folder is made, then entered, and only then is the log opened, so Log.htm
 * lands inside it.
 */
#include "tests/common/CommonTestHelpers.h"

#include "common/HtmlLog.h"
#include "common/HttpGet.h"
#include "platform/Gbk.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

FreshLog::FreshLog() : m_inFolder(m_folder.path()) {
    LogOpen(LogVariant::Launcher);
}

FreshLog::~FreshLog() {
    // Runs before the members are destroyed, so the log is closed while its folder still exists.
    LogClose();
}

std::string FreshLog::text() const {
    return readLogUtf8(m_folder / "Log.htm");
}

void runCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("command failed (status " + std::to_string(status) +
                                 "): " + command);
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // A single quote cannot be escaped inside single quotes, so the string is closed and
        // reopened around it: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string readLogUtf8(const std::filesystem::path& file) {
    return gbkToUtf8(readFile(file));
}

std::string httpGetBody(const std::string& url, HttpGetOutcome* outcome) {
    std::string body;
    HttpGetHandlers handlers;
    handlers.onData = [&body](const char* data, std::size_t size) {
        // Appends, since a body may arrive in several pieces.
        body.append(data, size);
        return true;
    };
    const HttpGetOutcome result = httpGet(url, handlers);
    if (outcome)
        *outcome = result;
    return body;
}

#pragma once

#include "tests/support/NginxServer.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

#include <filesystem>
#include <string>

// The launcher's log in a fresh folder that is the current folder while the object lives.
class FreshLog {
public:
    FreshLog();
    ~FreshLog();
    FreshLog(const FreshLog&) = delete;
    FreshLog& operator=(const FreshLog&) = delete;

    // What was logged so far, as UTF-8.
    std::string text() const;

private:
    TempDir m_folder;
    ScopedCurrentFolder m_inFolder;
};

// A folder of fixture files served by a real nginx on 127.0.0.1 while the object lives.
// Loopback requests are kept away from any proxy the environment names.
class FixtureServer {
public:
    std::filesystem::path operator/(const std::string& name) const { return m_root / name; }
    // "127.0.0.1:PORT"
    std::string host() const { return m_server.host(); }
    // "http://127.0.0.1:PORT" + path
    std::string url(const std::string& path) const { return "http://" + host() + path; }
    std::string accessLog() const { return m_server.accessLog(); }

private:
    ScopedEnvironment m_noProxy{"no_proxy", "127.0.0.1,localhost"};
    ScopedEnvironment m_noProxyNamedInCapitals{"NO_PROXY", "127.0.0.1,localhost"};
    TempDir m_root;
    NginxServer m_server{m_root.path()};
};

// Runs a shell command; throws with the command and its exit status when it fails.
void runCommand(const std::string& command);

// Quotes a path for the shell.
std::string shellQuote(const std::string& text);

// The log file's content converted back to UTF-8.
std::string readLogUtf8(const std::filesystem::path& file);

struct HttpGetOutcome;

// The body an HTTP GET of `url` delivers (what arrived, even when the request failed), and
// the outcome in `outcome` when given.
std::string httpGetBody(const std::string& url, HttpGetOutcome* outcome = nullptr);

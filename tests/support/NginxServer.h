#pragma once

#include <filesystem>
#include <memory>
#include <string>

class ChildProgram;

// A real nginx serving `root` as static files on 127.0.0.1 at a free port, for as long as
// the object lives. Runs as one foreground process of the current user (no master, no
// workers to chase), so the destructor's kill and wait always stop it.
class NginxServer {
public:
    // `serverConfig` goes into the server block as it stands (locations with their own
    // media types, for example).
    explicit NginxServer(const std::filesystem::path& root, const std::string& serverConfig = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int port() const { return m_port; }
    // "127.0.0.1:PORT", the form the programs take as a host.
    std::string host() const;
    // One line per answered request: connection number, status, "request line", "Range
    // header" and body bytes sent. A number seen on several lines is a reused connection.
    std::string accessLog() const;

private:
    std::filesystem::path m_workDir;
    int m_port = 0;
    std::unique_ptr<ChildProgram> m_nginx;
};

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int freeLoopbackPort();
// True when something accepts connections on 127.0.0.1:port.
bool loopbackPortAccepts(int port);

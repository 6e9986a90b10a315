#pragma once

// A listening TCP socket on 127.0.0.1 at a port the system chose, for the servers the tests
// start; throws when none can be made.
struct LoopbackListener {
    int fd = -1;
    int port = 0;
};
LoopbackListener listenOnLoopback(int backlog = 16);

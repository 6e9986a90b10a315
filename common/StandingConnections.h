#pragma once

#include <cstddef>
#include <string>

#include <sys/socket.h>

// Connections opened before the requests that need them. A program that knows it will soon
// ask a server for something starts the TCP handshakes early, while it does other work; the
// next requests to that address, on any thread, then take a standing connection instead of
// waiting a round trip for their own (common/HttpGet.cpp hands them to libcurl). Nothing is
// opened when the environment names a proxy: requests would not go to the server itself.

// Starts `count` connections to `host` ("name", "name:port" or "[v6 address]:port", as in an
// HTTP address; port 80 when none). A name is resolved on the caller's thread; the
// connections complete on their own. Does nothing when the name cannot be resolved.
void openConnectionsAhead(const std::string& host, std::size_t count);

// A standing connection to `address`, connected and unused, taken out of the pool; -1 when
// there is none, and the request makes its own. Connections that stood too long unused, that
// the server has closed, or on which it spoke first are closed and never given out: what a
// server sent unasked would be read as the answer to the request. Silence proves something
// only once the server's first words could have arrived: they leave as it accepts, a round
// trip after our handshake completed, so a connection is handed out only when it has stood
// connected for a round trip and the 20 ms a server may take to accept. A request that comes
// earlier waits for that moment only when its own connection would take longer (one round
// trip); otherwise, as for a connection still being made, it makes its own and leaves the
// standing one to a later request. The pool thus never makes a request slower.
int takeStandingConnection(const sockaddr* address, socklen_t length);

// Closes every standing connection (for tests, and before a program ends).
void closeStandingConnections();

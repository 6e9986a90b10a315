#pragma once

#include <optional>
#include <string>
#include <string_view>

// The accounts_database setting is a libpq connection string, and it usually holds the
// database password. libpq's own complaints about a malformed string quote the text they
// stumbled on (a password with a bare '%', a pass phrase left unquoted), and they would end
// up in the server's log. This check reads the string the way libpq does (keyword=value
// pairs or a postgresql:// URI) and says what is wrong by position and keyword only, never
// quoting the text.

// What is wrong with `text` as a connection string, or nothing when libpq can read it.
// Positions count bytes from 1.
std::optional<std::string> connectionStringProblem(std::string_view text);

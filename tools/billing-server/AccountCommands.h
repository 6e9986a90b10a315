#pragma once

#include "tools/billing-server/CommandLine.h"

// The account commands (--set-account, --change-account, --show-account) on the accounts
// file or the database that the command line names. Return the exit code; report on
// standard error (the account's values of --show-account go to standard output). Throw
// std::runtime_error (DatabaseError among them) when the store cannot be read or written.
int runAccountCommand(const CommandLine& line);

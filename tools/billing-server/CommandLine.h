#pragma once

#include <string>

#include "tools/billing-server/AccountChange.h"
#include "tools/billing-server/PasswordHash.h"

// What billing-server was asked to do, read from its command line.
enum class AccountCommand { None, Set, Change, Show };

struct CommandLine {
    std::string configFile, accountsFile, listen;
    int port = -1;
    int iterations = kDefaultPasswordIterations;
    AccountCommand command = AccountCommand::None;
    AccountChange change; // the user of an account command and the values to set
    bool valuesGiven = false;
};

// Reads the options (all but --help) into `line`; an error text for the usage, or "".
std::string parseCommandLine(int argc, char** argv, CommandLine& line);

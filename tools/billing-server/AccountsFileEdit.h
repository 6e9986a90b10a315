#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tools/billing-server/AccountChange.h"

// Changing one account in the hand-edited accounts file. Only the lines of the values that
// change are touched (a new account is added at the end); comments, the order of the
// accounts and every other line stay as the operator wrote them.

// `text` with the change made: a value's line is rewritten where it stands, a value the
// account did not have goes after its last line, new game IDs take the place of the first
// old one. `text` must be a valid accounts file; an account missing from it is added.
std::string withAccountChange(std::string_view text, const AccountChange& change);

// `text` with the password line of `user` set to `passwordHash`.
std::string withAccountPassword(std::string_view text, const std::string& user,
                                const std::string& passwordHash);

// Makes the change in `file`, creating the file (readable by its owner only) when it does
// not exist; the file is replaced in one step and keeps its permissions. True when the
// account existed before. Throws std::invalid_argument for a change to a missing account
// without a password, std::runtime_error naming the file (and line) on failure, leaving the
// file as it was.
bool changeAccountInFile(const std::filesystem::path& file, const AccountChange& change);

// Hashes the password (GBK bytes) and stores it for `user` in `file`, as above.
bool setAccountPassword(const std::filesystem::path& file, const std::string& user,
                        std::string_view gbkPassword, int iterations);

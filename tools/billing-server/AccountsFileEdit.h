#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Changing one account in the hand-edited accounts file. Only the account's password line
// changes (a new account is added at the end); comments, the order of the accounts and
// every other line stay as the operator wrote them.

// `text` with the password line of `user` set to `passwordHash`, or with a section for
// `user` added at the end when there is none. `text` must be a valid accounts file.
std::string withAccountPassword(std::string_view text, const std::string& user,
                                const std::string& passwordHash);

// Hashes the password (GBK bytes) and stores it for `user` in `file`, creating the file
// (readable by its owner only) when it does not exist; the file is replaced in one step and
// keeps its permissions. True when the account existed before. Throws std::runtime_error
// naming the file (and line) on failure, leaving the file as it was.
bool setAccountPassword(const std::filesystem::path& file, const std::string& user,
                        std::string_view gbkPassword, int iterations);

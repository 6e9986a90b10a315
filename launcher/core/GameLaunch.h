#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/core/LauncherHost.h"
#include "launcher/core/LauncherState.h"

// Starting the selected game's configuration program and its client. Both are found in the
// game's install folder; the client gets the session values of the login on its command line.

// What the login hands to the game client.
struct GameClientSession {
    std::string gameIdName; // the chosen game ID without its state word
    std::string loginToken; // never logged
    std::uint32_t billingNumber = 0;
};

// The game's configuration program (ConfigEXE), started in the install folder and waited
// for. A program that cannot be started is reported; the launcher goes on.
void StartConfigProgram(const LauncherState& state, MessagePrompt& prompt);

// The client's command line: program path, the game's Argsline, the region's client
// arguments, for "Glimmora" games the data-file words, then "gameid:", "glt:" and "rbs_no:".
std::string buildClientCommandLine(const LauncherState& state, const GameClientSession& session);

// Starts the client in the install folder without waiting for it. False when it could not
// be started: the failure has been logged and shown, and the launcher must end with -1.
bool LaunchClient(const LauncherState& state, const GameClientSession& session,
                  MessagePrompt& prompt);

// The data-file words of one file pattern ("%s\Bin\anime*.bin" with %s already replaced):
// for each matching file " " and its name, lower case, without extension, its last "_"
// (not the first character) written ":", and "info", "graphic", "anime" or "coordinate"
// (the first that occurs) followed by "bin". Folders are skipped; no match gives "".
std::string DataFileWords(std::string_view pattern);

// Digits 0-9 then a-v, no leading zeros, "0" for zero.
std::string base32Text(std::uint32_t value);

#pragma once

#include <string>
#include <string_view>

// The HTML log every program keeps in its current folder. Messages are UTF-8 in the code and
// written in GBK. The message is always a printf format: text that comes from outside (a
// server, a file, a user) must be passed as an argument ("%s"), never as the format.

enum class LogVariant {
    Launcher,   // "Log.htm", launcher heading, date line
    Patcher,    // "Update_Log.htm", relauncher heading, no date line
    Relauncher, // "Update_Log.htm", relauncher heading, date line
};

void LogOpen(LogVariant variant);
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogClose();

// Text from outside the program (a server's list, a path, a library's error text) made safe
// to pass to a log line: "<", ">" and "&" become entities, so it shows as text and never
// turns into markup in the log.
std::string htmlEscape(std::string_view text);

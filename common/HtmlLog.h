#pragma once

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

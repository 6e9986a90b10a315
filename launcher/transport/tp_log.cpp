// The transport's own log: an error channel (verbose level 0 and 1) and a note channel
// (level 1 only), written to standard error or, when an output folder is set, appended to
// rotating files named after the process.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "launcher/transport/tp_internal.h"

namespace {

enum { kLineMax = 2048 };

// Opens and closes the file for each call, so a line is handed to the system before the call
// returns. If the file can't be opened the line is dropped, though logLines has already counted
// it.
void writeText(const char* text, std::size_t len) {
    ++tp__g.stats.logLines;
    if (tp__g.logDir[0] == '\0') {
        std::fwrite(text, 1, len, stderr);
        return;
    }
    char path[sizeof tp__g.logDir + 64];
    // The log may be written before start-up has noted the process id.
    const int pid = tp__g.pid != 0 ? tp__g.pid : static_cast<int>(getpid());
    // The 64 spare bytes cover "/stderr.", two integers of up to 11 characters, the dot and the
    // zero byte.
    std::snprintf(path, sizeof path, "%s/stderr.%d.%d", tp__g.logDir, pid, tp__g.rotationNumber);
    FILE* file = std::fopen(path, "a");
    if (file == nullptr) {
        return;
    }
    std::fwrite(text, 1, len, file);
    std::fclose(file);
    tp__g.rotationBytes += static_cast<long>(len);
    // The check follows the write, so a file may pass the limit by its last line. With a limit of
    // 1000, 990 bytes plus a line of 20 make 1010, and the next line opens the following number. A
    // limit of 0 turns rotation off.
    if (tp__g.rotationSize > 0 && tp__g.rotationBytes > tp__g.rotationSize) {
        ++tp__g.rotationNumber;
        tp__g.rotationBytes = 0;
    }
}

__attribute__((format(printf, 2, 0))) void writeFormatted(bool errorChannel, const char* format,
                                                          va_list args) {
    char text[kLineMax];
    int len = std::vsnprintf(text, sizeof text, format, args);
    if (len < 0) {
        return;
    }
    // vsnprintf returns the length the full text would have had, so a longer line is cut to the
    // 2047 characters really stored.
    if (len >= static_cast<int>(sizeof text)) {
        len = sizeof text - 1;
    }
    // The hook sees the error text before it is written. The text lives on this stack frame, so a
    // hook that needs it later must copy it.
    if (errorChannel && tp__g.errorHook != nullptr) {
        tp__g.errorHook(tp__g.verbose, text);
    }
    writeText(text, static_cast<std::size_t>(len));
}

} // namespace

void tp__log_error(const char* format, ...) {
    if (tp__g.verbose < 0) {
        return;
    }
    va_list args;
    va_start(args, format);
    writeFormatted(true, format, args);
    va_end(args);
}

void tp__log_note(const char* format, ...) {
    if (tp__g.verbose < 1) {
        return;
    }
    va_list args;
    va_start(args, format);
    writeFormatted(false, format, args);
    va_end(args);
}

void tp__log_hexdump(const char* data, int len) {
    if (tp__g.verbose < 0 || data == nullptr || len < 0) {
        return;
    }
    // One line of 16 bytes at a time keeps the dump inside the fixed line buffer.
    char line[16 * 3 + 2];
    int at = 0;
    for (int i = 0; i < len; ++i) {
        std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02x ",
                      static_cast<unsigned char>(data[i]));
        at += 3;
        if (i % 16 == 15) {
            line[at++] = '\n';
            line[at] = '\0';
            tp__log_error("%s", line);
            at = 0;
        }
    }
    // Sixteen bytes take 48 characters, leaving exactly two places for the newline and the zero
    // byte. This last line carries the remainder; for a length of 0 or a multiple of 16 it is just
    // a newline.
    line[at++] = '\n';
    line[at] = '\0';
    tp__log_error("%s", line);
}

void tp_set_verbose_mode(int level) {
    // Level -1 silences both channels. A rejected level leaves the old one in force, and its
    // message is subject to that old level.
    if (level < -1 || level > 1) {
        tp__log_error("tp_set_verbose_mode: bad verbose mode: %d\n", level);
        return;
    }
    tp__g.verbose = level;
}

void tp_set_read_write_log_mode(int mode) {
    if (mode != 0 && mode != 1) {
        tp__log_error("tp_set_read_write_log_mode: bad mode:%d\n", mode);
        return;
    }
    tp__g.rwLog = mode;
}

int tp_set_log_output(const char* directory, long rotationSize) {
    if (rotationSize < 0 ||
        (directory != nullptr && std::strlen(directory) >= sizeof tp__g.logDir)) {
        return tp__fail(TP_EINVAL);
    }
    std::snprintf(tp__g.logDir, sizeof tp__g.logDir, "%s", directory ? directory : "");
    tp__g.rotationSize = rotationSize;
    // The byte count restarts, but the rotation number carries on from its present value.
    tp__g.rotationBytes = 0;
    return tp__fail(TP_OK);
}

void tp_set_error_hook(tp_error_hook_fn hook) {
    // A null hook turns the callback off.
    tp__g.errorHook = hook;
}

/*
 * Keeps an HTML log in the current folder, one complete HTML line per message. LogOpen picks the
 * file, starts it anew with a header and enables the log; the three level functions pass their
 * arguments to writeEntry, which formats, converts to GBK and appends; LogClose adds the closing
 * tags and disables the log. The file name and the enabled flag are shared by all threads and used
 * under one lock. Entries before a successful LogOpen or after LogClose are dropped.
 */
#include "common/HtmlLog.h"

#include "platform/Gbk.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace {

const char kHeaderLine[] = "<html><head><title>Log 记录文件：</title></head><body>\n";
const char kLauncherHeading[] = "<font face=\"宋体\" size=\"4\" color=\"#000000\"><b><u>Zelv "
                                "Launcher Log 记录文件</u></b></font><br>\n";
const char kRelauncherHeading[] = "<font face=\"宋体\" size=\"4\" color=\"#000000\"><b><u>Zelv "
                                  "Relauncher Log 记录文件</u></b></font><br>\n";
const char kTrailer[] = "</body></html>";

const char kErrorOpen[] = "<font face=\"宋体\" size=\"2\" color=\"#FF0000\"><b>";
const char kWarningOpen[] = "<font face=\"宋体\" size=\"2\" color=\"#E7651A\"><b>";
const char kInfoOpen[] = "<font face=\"宋体\" size=\"2\" color=\"#000000\">";
const char kBoldClose[] = "</b></font><br>\n";
const char kPlainClose[] = "</font><br>\n";

// One lock for the whole log: an entry is opened, written and closed under it, so entries
// from two threads never interleave.
std::mutex g_mutex;
bool g_enabled = false;
// A relative name, opened again for each entry: changing the working directory while the log is
// open would send later entries to another folder.
const char* g_fileName = "Log.htm";

std::string dateText() {
    // These values stand when the clock or the conversion fails, and give "0-0-0，-1:-1:-1".
    int year = 0, month = 0, day = 0, hour = -1, minute = -1, second = -1;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now != static_cast<std::time_t>(-1) && localtime_r(&now, &local)) {
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1. Nothing is
        // padded with zeros.
        year = local.tm_year + 1900;
        month = local.tm_mon + 1;
        day = local.tm_mday;
        hour = local.tm_hour;
        minute = local.tm_min;
        second = local.tm_sec;
    }
    char text[128];
    std::snprintf(text, sizeof text, "%d-%d-%d，%d:%d:%d", year, month, day, hour, minute, second);
    return text;
}

// Entries are appended the way a Windows text-mode stream writes them: every line feed
// becomes a carriage return and a line feed.
std::string withCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

bool appendToLog(const std::string& utf8Text) {
    // Binary mode leaves the line ends to withCrLf alone. Closing after each entry hands it to the
    // system at once, so a later crash of the program doesn't lose it.
    std::FILE* file = std::fopen(g_fileName, "ab");
    if (!file)
        return false;
    // Adding carriage returns after the conversion is sound because the second byte of a GBK
    // character is never a line feed.
    const std::string bytes = withCrLf(utf8ToGbk(utf8Text));
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return true;
}

__attribute__((format(printf, 1, 0))) std::string formatMessage(const char* format,
                                                                std::va_list args) {
    // A va_list can be read only once: the measuring pass uses the copy, which leaves args for a
    // second pass when the text is too long.
    std::va_list copy;
    va_copy(copy, args);
    char small[512];
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0)
        return {};
    // The length excludes the terminating zero: 511 characters fit into the buffer, 512 need the
    // second pass.
    if (static_cast<std::size_t>(length) < sizeof small)
        return std::string(small, static_cast<std::size_t>(length));
    // One extra byte takes the terminating zero that vsnprintf writes; the resize below removes it
    // again.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

__attribute__((format(printf, 3, 0))) void writeEntry(const char* opening, const char* closing,
                                                      const char* format, std::va_list args) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_enabled)
        return;
    // The formatted message goes in as markup, which lets callers write "<li>"; outside text has
    // to pass through htmlEscape first.
    appendToLog(opening + formatMessage(format, args) + closing);
}

} // namespace

void LogOpen(LogVariant variant) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Switched off until the header is on file, so a failed reopening also ends the log that was
    // open before.
    g_enabled = false;
    g_fileName = variant == LogVariant::Launcher ? "Log.htm" : "Update_Log.htm";

    std::string header = kHeaderLine;
    header += variant == LogVariant::Launcher ? kLauncherHeading : kRelauncherHeading;
    if (variant != LogVariant::Patcher) {
        header += "<font face=\"宋体\" size=\"2\" color=\"#000000\">日期：" + dateText() +
                  "</font><br>\n";
    }

    std::FILE* file = std::fopen(g_fileName, "wb");
    if (!file)
        return;
    const std::string bytes = utf8ToGbk(header);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may reach the disk only at closing, so a full disk can show up here rather
    // than in fwrite.
    const bool closed = std::fclose(file) == 0;
    g_enabled = written && closed;
}

void LogError(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    writeEntry(kErrorOpen, kBoldClose, format, args);
    va_end(args);
}

void LogWarning(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    writeEntry(kWarningOpen, kBoldClose, format, args);
    va_end(args);
}

void LogInfo(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    writeEntry(kInfoOpen, kPlainClose, format, args);
    va_end(args);
}

void LogClose() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_enabled)
        return;
    appendToLog(kTrailer);
    g_enabled = false;
}

// One pass over the input, so the "&" of a new entity isn't escaped again: "a<b&c" becomes
// "a&lt;b&amp;c". Quotes stay as they are, which suits element text but not attribute values.
std::string htmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '&':
            escaped += "&amp;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

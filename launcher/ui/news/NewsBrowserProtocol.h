#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The launcher shows its news through a program of its own (NewsBrowser), so that the web
// engine and its helper processes live in a process the launcher can end while nobody sees
// the news: a web engine, once loaded, never gives its memory back to the process that
// loaded it. The two speak in lines over the browser's standard input and output.
namespace news_protocol {

// Launcher to browser, one command per line; the end of its input ends the browser.
inline constexpr char kNavigate[] = "navigate "; // + address
inline constexpr char kSilent[] = "silent ";     // + "1" or "0"
inline constexpr char kSize[] = "size ";         // + width and height in pixels

// Browser to launcher.
inline constexpr char kAddress[] = "address "; // + the address the browser shows
inline constexpr char kTitle[] = "title ";     // + the shown page's title

// The browser's command line: the native window it draws inside (decimal), then its size.
inline constexpr char kParentOption[] = "--parent-window";

// One line either way holds at most an address; anything longer is not from the other side.
inline constexpr std::size_t kLineCap = 64 * 1024;
// No screen is wider or higher than this many pixels; a larger size is not meant.
inline constexpr int kSizeCap = 32767;

struct Command {
    enum class Kind { Navigate, Silent, Size };
    Kind kind = Kind::Navigate;
    std::string address; // Navigate
    bool silent = false; // Silent
    int width = 0;       // Size, 1 to kSizeCap
    int height = 0;
};

// A command line as the launcher writes it; nothing for anything else.
std::optional<Command> parseCommand(std::string_view line);

struct Report {
    enum class Kind { Address, Title };
    Kind kind = Kind::Address;
    std::string text;
};

// A line as the browser writes it; nothing for anything else.
std::optional<Report> parseReport(std::string_view line);

// The line the browser writes for `text` after `word`: a page's text cannot break it apart.
std::string reportLine(std::string_view word, std::string_view text);

// Whole lines out of a stream of bytes, without their line feeds. A line longer than
// kLineCap is dropped whole, up to and including its line feed.
class LineReader {
public:
    std::vector<std::string> feed(std::string_view bytes);

private:
    std::string m_pending;
    bool m_dropping = false;
};

} // namespace news_protocol

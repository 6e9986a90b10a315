#pragma once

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

} // namespace news_protocol

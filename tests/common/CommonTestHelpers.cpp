#include "tests/common/CommonTestHelpers.h"

#include "platform/Gbk.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <random>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

CurrentFolder::CurrentFolder(const std::filesystem::path& folder)
    : m_previous(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
}

CurrentFolder::~CurrentFolder() {
    std::error_code ignored;
    std::filesystem::current_path(m_previous, ignored);
}

void runCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("command failed (status " + std::to_string(status) +
                                 "): " + command);
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xff);
    return bytes;
}

std::string wordyText(std::size_t count, unsigned seed) {
    static const char* const kWords[] = {"patch", "region", "galaxy",  "billing", "launcher",
                                         "zip",   "digest", "orben",   "update",  "client",
                                         "42",    "server", "version", "\n",      "file"};
    std::mt19937 generator(seed);
    std::string text;
    text.reserve(count + 16);
    while (text.size() < count) {
        text += kWords[generator() % (sizeof kWords / sizeof kWords[0])];
        text += ' ';
        if (generator() % 7 == 0)
            text += std::to_string(generator() % 100000);
    }
    text.resize(count);
    return text;
}

std::string readLogUtf8(const std::filesystem::path& file) {
    return gbkToUtf8(readFile(file));
}

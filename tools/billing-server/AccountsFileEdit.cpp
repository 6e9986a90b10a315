#include "tools/billing-server/AccountsFileEdit.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/AtomicFile.h"
#include "platform/FileContents.h"
#include "tools/billing-server/AccountStore.h"
#include "tools/billing-server/ConfigText.h"
#include "tools/billing-server/PasswordHash.h"

namespace {

constexpr const char* kNewFileHeader =
    "# billing-server accounts; passwords are salted PBKDF2 hashes.\n";
// The accounts file holds password hashes: nobody but its owner needs to read it.
constexpr mode_t kNewFileMode = 0600;

} // namespace

std::string withAccountPassword(std::string_view text, const std::string& user,
                                const std::string& passwordHash) {
    using config_text::trim;
    bool inAccount = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trim(text.substr(start, end - start));
        if (!line.empty() && line.front() == '[') {
            inAccount = line.substr(1, line.size() - 2) == user;
        } else if (inAccount && !line.empty() && line.front() != '#' && line.front() != ';') {
            const std::size_t equals = line.find('=');
            if (equals != std::string_view::npos && trim(line.substr(0, equals)) == "password") {
                // Keep the indentation before the key and the line ending (CR LF stays).
                const std::size_t keyStart = text.find_first_not_of(" \t", start);
                const std::size_t valueEnd = end > start && text[end - 1] == '\r' ? end - 1 : end;
                std::string out(text.substr(0, keyStart));
                out += "password = " + passwordHash;
                out += text.substr(valueEnd);
                return out;
            }
        }
        start = end + 1;
    }
    std::string out = text.empty() ? std::string(kNewFileHeader) : std::string(text);
    if (out.back() != '\n')
        out += '\n';
    out += "\n[" + user + "]\npassword = " + passwordHash + "\n";
    return out;
}

bool setAccountPassword(const std::filesystem::path& file, const std::string& user,
                        std::string_view gbkPassword, int iterations) {
    int error = 0;
    std::string text = readFileContents(file.string(), &error).value_or("");
    if (error != 0 && error != ENOENT)
        throw std::runtime_error("cannot read accounts file " + file.string() + ": " +
                                 std::strerror(error));
    // A file with a mistake in it is not touched: the operator fixes the line named first.
    const AccountStore before = AccountStore::parse(text, file.string());
    const bool existed = before.find(user) != nullptr;
    const std::string updated =
        withAccountPassword(text, user, makePasswordHash(gbkPassword, iterations));
    const AccountStore after = AccountStore::parse(updated, file.string());
    if (after.find(user) == nullptr || after.size() != before.size() + (existed ? 0 : 1))
        throw std::logic_error("editing the accounts file lost an account");
    std::string problem;
    if (!replaceFileContents(file.string(), updated, &problem,
                             AtomicFileOptions{.newFileMode = kNewFileMode}))
        throw std::runtime_error(problem);
    return existed;
}

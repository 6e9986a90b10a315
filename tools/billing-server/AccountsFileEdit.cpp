/*
 * Edits one account in the text of the accounts file and replaces the file with the result.
 * `withAccountChange` works on text alone: it splits the text into lines, finds the account's
 * section, swaps the changed lines and joins everything again. `changeAccountInFile` puts the file
 * around it: read, parse, edit, parse again, and only then write. The password functions build an
 * `AccountChange` with just the hash set; a field left unset in a change means that its lines stay
 * as they are.
 */
#include "tools/billing-server/AccountsFileEdit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileContents.h"
#include "tools/billing-server/AccountStore.h"
#include "tools/billing-server/ConfigText.h"
#include "tools/billing-server/PasswordHash.h"

namespace {

using config_text::trim;

constexpr const char* kNewFileHeader =
    "# billing-server accounts; passwords are salted PBKDF2 hashes.\n";
// The accounts file holds password hashes: nobody but its owner needs to read it.
constexpr mode_t kNewFileMode = 0600;

// The ending is "\n", "\r\n" or, on a last line without a newline, possibly empty. Joining `text`
// and `ending` of the lines in order gives back the original bytes, which is what keeps untouched
// lines identical.
struct Line {
    std::string text; // without its line ending
    std::string ending;
};

// "a\r\nb" gives "a" with the ending "\r\n" and "b" with an empty one. A text that ends in a
// newline gets no extra empty line, because the loop stops when `start` reaches the size.
std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last)
            end = text.size();
        Line line;
        line.text = std::string(text.substr(start, end - start));
        line.ending = last ? "" : "\n";
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.ending = "\r" + line.ending;
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The key of a setting line, or "" for a blank line, a comment or a section line.
std::string_view keyOf(const std::string& line) {
    const std::string_view trimmed = trim(line);
    if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';' ||
        trimmed.front() == '[')
        return {};
    // Without an '=' the search gives `npos` and the whole line becomes the key. The result is a
    // view into `line`, so it is valid only as long as that string is unchanged.
    return trim(trimmed.substr(0, trimmed.find('=')));
}

bool isSection(const std::string& line) {
    const std::string_view trimmed = trim(line);
    return !trimmed.empty() && trimmed.front() == '[';
}

// The lines "key = value" the change sets, by key, in the order of a fresh file.
std::vector<std::pair<std::string, std::vector<std::string>>>
changedLines(const AccountChange& change) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    if (change.passwordHash)
        out.push_back({"password", {"password = " + *change.passwordHash}});
    if (change.result)
        out.push_back({"result", {"result = " + std::to_string(*change.result)}});
    if (change.behaviour)
        out.push_back(
            {"behaviour", {std::string("behaviour = ") + accountBehaviourName(*change.behaviour)}});
    if (change.token)
        out.push_back({"token", {"token = " + *change.token}});
    if (change.billing)
        out.push_back({"billing", {"billing = " + std::to_string(*change.billing)}});
    // An empty list still makes an entry, one with no lines, so the old game IDs are removed; an
    // unset list makes none, and they stay.
    if (change.gameIds) {
        std::vector<std::string> lines;
        for (const GameIdEntry& g : *change.gameIds)
            lines.push_back("gameid = " + g.name + " " + std::to_string(g.state));
        out.push_back({"gameid", lines});
    }
    return out;
}

} // namespace

std::string withAccountChange(std::string_view text, const AccountChange& change) {
    std::vector<Line> lines = splitLines(text);
    // `lines.size()` stands for "not found"; the loop below stops at the first match because
    // `section` then differs from it.
    std::size_t section = lines.size();
    for (std::size_t i = 0; i < lines.size() && section == lines.size(); ++i) {
        const std::string_view trimmed = trim(lines[i].text);
        // `isSection` must come first: on a blank line `trimmed` is empty, and `substr(1, ...)`
        // would throw.
        if (isSection(lines[i].text) && trimmed.substr(1, trimmed.size() - 2) == change.user)
            section = i;
    }
    const auto changes = changedLines(change);
    if (section == lines.size()) {
        std::string out = text.empty() ? std::string(kNewFileHeader) : std::string(text);
        // Without this newline the text added for the account would continue an unfinished last
        // line. `out` is not empty here, since an empty text was replaced by the header.
        if (out.back() != '\n')
            out += '\n';
        out += "\n[" + change.user + "]\n";
        for (const auto& [key, values] : changes)
            for (const std::string& value : values)
                out += value + "\n";
        return out;
    }
    std::size_t end = section + 1;
    while (end < lines.size() && !isSection(lines[end].text))
        ++end;
    // The line ending of the account's own lines, so a CR LF file stays one.
    const std::string ending = lines[section].ending.empty() ? "\n" : lines[section].ending;
    // Starts with everything up to and including the section line; the rest of the section is then
    // added line by line, and the following sections at the end.
    std::vector<Line> rewritten(lines.begin(),
                                lines.begin() + static_cast<std::ptrdiff_t>(section) + 1);
    // Keys whose old line has been found and replaced. What is not in here after the loop had no
    // line in the section and is added as missing.
    std::vector<std::string> placed;
    // Where missing values will go. It starts at the section line, so an account without settings
    // gets them directly below its name.
    std::size_t lastSetting = rewritten.size() - 1;
    for (std::size_t i = section + 1; i < end; ++i) {
        const std::string_view key = keyOf(lines[i].text);
        const auto changed = std::find_if(changes.begin(), changes.end(),
                                          [&](const auto& c) { return c.first == key; });
        // Blank lines and comments are copied but do not move `lastSetting`. With "result = 0", a
        // blank line and then "[bob]", a new token lands right after the result, not below the
        // blank line.
        if (key.empty() || changed == changes.end()) {
            rewritten.push_back(lines[i]);
            if (!key.empty())
                lastSetting = rewritten.size() - 1;
            continue;
        }
        if (std::find(placed.begin(), placed.end(), changed->first) != placed.end())
            continue; // a second line of the key (another game ID): replaced already
        placed.push_back(changed->first);
        // Keeps the operator's indentation: "  result = 0" becomes "  result = 5". A non-empty key
        // guarantees that a character other than a space or tab is found.
        const std::size_t indent = lines[i].text.find_first_not_of(" \t");
        for (const std::string& value : changed->second) {
            rewritten.push_back({lines[i].text.substr(0, indent) + value, ending});
            lastSetting = rewritten.size() - 1;
        }
        if (!changed->second.empty())
            rewritten.back().ending = lines[i].ending; // the file's last line stays so
    }
    std::vector<Line> missing;
    for (const auto& [key, values] : changes)
        if (std::find(placed.begin(), placed.end(), key) == placed.end())
            for (const std::string& value : values)
                missing.push_back({value, ending});
    // The last setting may be the file's last line, without a newline. Adding after it as it
    // stands would give "result = 0token = x" on one line.
    if (!missing.empty() && rewritten[lastSetting].ending.empty())
        rewritten[lastSetting].ending = ending;
    rewritten.insert(rewritten.begin() + static_cast<std::ptrdiff_t>(lastSetting) + 1,
                     missing.begin(), missing.end());
    rewritten.insert(rewritten.end(), lines.begin() + static_cast<std::ptrdiff_t>(end),
                     lines.end());
    std::string out;
    for (const Line& line : rewritten)
        out += line.text + line.ending;
    return out;
}

std::string withAccountPassword(std::string_view text, const std::string& user,
                                const std::string& passwordHash) {
    AccountChange change;
    change.user = user;
    change.passwordHash = passwordHash;
    return withAccountChange(text, change);
}

bool changeAccountInFile(const std::filesystem::path& file, const AccountChange& change) {
    int error = 0;
    std::string text = readFileContents(file.string(), &error).value_or("");
    // Only a missing file may go on as empty text. After another read error, going on would
    // replace the existing accounts with a file holding just this one.
    if (error != 0 && error != ENOENT)
        throw std::runtime_error("cannot read accounts file " + file.string() + ": " +
                                 std::strerror(error));
    // A file with a mistake in it is not touched: the operator fixes the line named first.
    const AccountStore before = AccountStore::parse(text, file.string());
    const bool existed = before.find(change.user) != nullptr;
    if (!existed && !change.passwordHash)
        throw std::invalid_argument("there is no account '" + change.user + "' in " +
                                    file.string() + "; add it with --set-account first");
    const std::string updated = withAccountChange(text, change);
    // Parsing the edited text also checks the new values, so a token or game ID the server would
    // refuse at start-up throws here, before the file is replaced.
    const AccountStore after = AccountStore::parse(updated, file.string());
    // The count must stay the same for a known account and grow by one for a new one: three
    // accounts stay three or become four.
    if (after.find(change.user) == nullptr || after.size() != before.size() + (existed ? 0 : 1))
        throw std::logic_error("editing the accounts file lost an account");
    std::string problem;
    if (!replaceFileContents(file.string(), updated, &problem,
                             AtomicFileOptions{.newFileMode = kNewFileMode}))
        throw std::runtime_error(problem);
    return existed;
}

// The hash is made from the GBK bytes because that is the form in which the launcher sends the
// password; hashing the UTF-8 text would give a different result for non-ASCII passwords.
bool setAccountPassword(const std::filesystem::path& file, const std::string& user,
                        std::string_view gbkPassword, int iterations) {
    AccountChange change;
    change.user = user;
    change.passwordHash = makePasswordHash(gbkPassword, iterations);
    return changeAccountInFile(file, change);
}

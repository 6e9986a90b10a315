/*
 * Writes and reads the index of deltas and builds the names that go with it. parseDeltaIndex()
 * checks the header, then hands one line at a time to parseLine(), which splits it with fields()
 * and checks digests and sizes. One bad line refuses the whole index, so a caller gets the
 * complete list or nothing. The helpers at the end join and split file paths, name a delta and
 * give it an identity for comparison.
 */
#include "common/DeltaIndex.h"

#include <cctype>
#include <charconv>

namespace {

constexpr std::size_t kDigestLength = 32;

bool isLowerHexDigest(std::string_view text) {
    if (text.size() != kDigestLength)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// A whole decimal number without sign or leading zeros.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    // from_chars stops at the first character it cannot use, so "12x" is caught by the end check;
    // a value over 64 bits sets the error. "0" passes, "007" does not.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    return value;
}

// Splits at single spaces; empty fields are refused by the callers' checks.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t space = line.find(' ', start);
        // At the last field space is npos, and the huge length this leaves makes substr() take the
        // rest. "a  b" gives "a", "" and "b".
        parts.push_back(line.substr(start, space - start));
        if (space == std::string_view::npos)
            return parts;
        start = space + 1;
    }
}

std::optional<DeltaOffer> parseLine(std::string_view line) {
    const std::vector<std::string_view> parts = fields(line);
    if (parts.size() != 5 || parts[0].empty() || !isLowerHexDigest(parts[1]) ||
        !isLowerHexDigest(parts[2]))
        return std::nullopt;
    const std::optional<std::uint64_t> oldSize = number(parts[3]);
    const std::optional<std::uint64_t> deltaSize = number(parts[4]);
    // A delta's size caps its download, and a cap of 0 would be none: no delta is empty.
    if (!oldSize || !deltaSize || *deltaSize == 0)
        return std::nullopt;
    return DeltaOffer{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]), *oldSize,
                      *deltaSize};
}

} // namespace

std::string deltaIndexText(const std::vector<DeltaOffer>& offers) {
    std::string text = std::string(kDeltaIndexHeader) + "\n";
    for (const DeltaOffer& offer : offers) {
        text += offer.file + " " + offer.newDigest + " " + offer.oldDigest + " " +
                std::to_string(offer.oldSize) + " " + std::to_string(offer.deltaSize) + "\n";
    }
    return text;
}

std::optional<std::vector<DeltaOffer>> parseDeltaIndex(std::string_view text) {
    // The line feed belongs to the comparison: without it a header such as "orben-deltas 10" would
    // get past this check. A header with no lines after it is a valid, empty index.
    const std::string header = std::string(kDeltaIndexHeader) + "\n";
    if (!text.starts_with(header))
        return std::nullopt;
    text.remove_prefix(header.size());
    std::vector<DeltaOffer> offers;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt; // cut off
        std::optional<DeltaOffer> offer = parseLine(text.substr(0, end));
        if (!offer)
            return std::nullopt;
        offers.push_back(std::move(*offer));
        text.remove_prefix(end + 1);
    }
    return offers;
}

std::string deltaIndexFile(std::string_view path, std::string_view name) {
    return path.empty() ? std::string(name) : std::string(path) + "/" + std::string(name);
}

// Splits at the last slash: "a/b/c" gives "a/b" and "c". Both views point into the caller's text,
// which must outlive them.
DeltaIndexPlace splitDeltaIndexFile(std::string_view file) {
    const std::size_t slash = file.rfind('/');
    if (slash == std::string_view::npos)
        return {{}, file};
    return {file.substr(0, slash), file.substr(slash + 1)};
}

std::string deltaIdentity(const DeltaOffer& offer) {
    std::string identity = offer.file + "\n" + offer.oldDigest + "\n" + offer.newDigest;
    // Lowering starts after the file name, whose case is kept, so "A.dat" and "a.dat" stay apart.
    for (std::size_t i = offer.file.size(); i < identity.size(); ++i)
        identity[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(identity[i])));
    return identity;
}

std::string deltaFileName(std::string_view name, std::string_view oldDigest) {
    return std::string(name) + "." + std::string(oldDigest) + kDeltaSuffix;
}

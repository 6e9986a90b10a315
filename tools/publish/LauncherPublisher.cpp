/*
 * Publishes a launcher program as a packed file plus the two small files that announce it.
 * packagePathForUrl does the careful part: it checks the URL's characters, cuts off the host,
 * decodes the escapes and accepts the path only as plain names below the server root.
 * publishLauncher uses that path for the package, so the file lies where the URL points, and
 * writes the announcing files after it.
 */
#include "tools/publish/LauncherPublisher.h"

#include "common/ServerTree.h"
#include "platform/Path.h"
#include "tools/publish/PackedFile.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/PublishedFile.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <string_view>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScheme = "http://";
constexpr std::size_t kMaxUrlBytes = 255;
constexpr const char* kLineEnd = "\r\n";

PublishError badUrl(const std::string& url, const std::string& why) {
    return PublishError("the package URL \"" + url + "\" cannot be used: " + why);
}

// Gives 0 to 15 for a hexadecimal digit in either case, and -1 for any other character.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string percentDecoded(const std::string& url, std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Two characters must follow the '%': "%4" at the end has i + 2 equal to the size and
        // throws, while "%41" just fits.
        if (i + 2 >= text.size())
            throw badUrl(url, "it has a broken %-escape");
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        // "%00" is refused as well, since a zero byte would end the file name early in system
        // calls.
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            throw badUrl(url, "it has a broken %-escape");
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

} // namespace

fs::path packagePathForUrl(const std::string& url) {
    if (url.size() > kMaxUrlBytes)
        throw badUrl(url, "the launcher hands on at most 255 bytes");
    if (url.size() < kScheme.size() || !wildcardMatch(std::string(kScheme) + "*", url))
        throw badUrl(url, "it must begin with http://");
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F)
            throw badUrl(url, "white space and control characters would split it; write %20");
        if (c == '|')
            throw badUrl(url, "the self-updater reads '|' as a space; write %7C");
        if (c == '?' || c == '#')
            throw badUrl(url, "a query or fragment does not name a file of the tree");
    }
    const std::size_t pathStart = url.find('/', kScheme.size());
    if (pathStart == std::string::npos || pathStart == kScheme.size())
        throw badUrl(url, "it needs a host and a path, as in http://host/Launcher/Launcher.pak");

    // Decoding comes before the split into parts, so escaped dots and slashes face the same
    // checks: "%2e%2e" becomes ".." and is refused below, and "%2F" separates folders like a plain
    // slash.
    const std::string decoded = percentDecoded(url, std::string_view(url).substr(pathStart + 1));
    fs::path relative;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t slash = decoded.find('/', begin);
        // For the last part `slash` is npos, and the huge length that results makes substr take
        // everything to the end.
        const std::string part = decoded.substr(begin, slash - begin);
        // An empty part comes from a doubled, leading or trailing slash, or from a URL that ends
        // right after the host's slash.
        if (part.empty() || part == "." || part == "..")
            throw badUrl(url, "its path must name a file by plain folder and file names");
        relative /= part;
        if (slash == std::string::npos)
            break;
        begin = slash + 1;
    }
    for (const char* name : {kLauncherDigestName, kLauncherUrlName}) {
        const std::string reserved = std::string(kLauncherFolder) + "/" + name;
        if (wildcardMatch(reserved, relative.generic_string()))
            throw badUrl(url, std::string("the package would overwrite ") + reserved);
    }
    return relative;
}

LauncherPublishResult publishLauncher(const fs::path& program, const std::string& packageUrl,
                                      const fs::path& outDir) {
    std::error_code error;
    if (!fs::is_regular_file(program, error))
        throw PublishError("the launcher program " + program.string() + " is not a file");
    // The URL is checked before the first write, so a bad one leaves the tree untouched.
    const fs::path relative = packagePathForUrl(packageUrl);

    LauncherPublishResult result;
    result.package = outDir / relative;
    result.digest = digestOfFile(program);
    result.packageSize = writePackedFile(program, program.filename().string(), result.package);
    // The largest size accepted is 2147483647, which still fits a signed 32-bit number.
    if (result.packageSize > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        throw PublishError(
            "the package is 2 GiB or more; the launcher hands on smaller sizes only");
    writeFileAtomically(outDir / kLauncherFolder / kLauncherUrlName,
                        packageUrl + " " + std::to_string(result.packageSize) + kLineEnd);
    writeFileAtomically(outDir / kLauncherFolder / kLauncherDigestName, result.digest + kLineEnd);
    return result;
}

/*
 * Checks the two catalogue files, then publishes them together with a file holding their MD5
 * digests. Both are read and checked before anything is written, so a bad input leaves the
 * published files as they were. The digests are taken from the same bytes that are written out.
 */
#include "tools/publish/CataloguePublisher.h"

#include "common/Md5.h"
#include "launcher/core/XmlNesting.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/PublishedFile.h"

#include <tinyxml2.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

constexpr const char* kLineEnd = "\r\n";

std::string readCatalogueFile(const fs::path& path, const char* rootName) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw PublishError("cannot read the catalogue file " + path.string());
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw PublishError("cannot read the catalogue file " + path.string());
    if (bytes.find('\0') != std::string::npos)
        throw PublishError(path.string() + " holds a zero byte (UTF-16?); save it as GBK or UTF-8");

    // Parsed only as a check; the document is dropped when the function returns.
    tinyxml2::XMLDocument document;
    // As the launcher reads it: what follows the root element is no part of it, and attribute
    // values may lack their quotes.
    const std::string text = withQuotedAttributeValues(
        std::string_view(bytes).substr(0, std::min(bytes.size(), rootElementEnd(bytes))));
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
        throw PublishError(path.string() + " is not well-formed XML: " + document.ErrorName() +
                           " (line " + std::to_string(document.ErrorLineNum()) + ")");
    const tinyxml2::XMLElement* root = document.RootElement();
    // Compared as text and case-sensitively, so <gamelist> is refused where "Gamelist" is
    // expected.
    if (!root || std::string_view(root->Name()) != rootName)
        throw PublishError(path.string() + " must have the root element <" + rootName + ">");
    // Returns the bytes as read, not the text with quotes added for the check, so that change
    // reaches neither the published file nor its digest.
    return bytes;
}

} // namespace

CataloguePublishResult publishCatalogue(const fs::path& gameList, const fs::path& regionList,
                                        const fs::path& outDir) {
    const std::string games = readCatalogueFile(gameList, "Gamelist");
    const std::string regions = readCatalogueFile(regionList, "Regionlist");

    CataloguePublishResult result;
    result.gameListDigest = GetMD5(games.data(), games.size());
    result.regionListDigest = GetMD5(regions.data(), regions.size());
    writeFileAtomically(outDir / "Launcher" / "GameList.xml", games);
    writeFileAtomically(outDir / "Launcher" / "RegionList.xml", regions);
    // Written last: if writing either list throws, the previous digest file stays in place.
    writeFileAtomically(outDir / "Launcher" / "xml_md5.dat",
                        result.gameListDigest + " " + result.regionListDigest + kLineEnd);
    return result;
}

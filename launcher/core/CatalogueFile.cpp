#include "launcher/core/CatalogueFile.h"

#include "common/HtmlLog.h"
#include "launcher/core/XmlNesting.h"
#include "platform/AsciiCase.h"
#include "platform/Gbk.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdlib>

namespace {

// What an invalid Stages text stands for: the steps every game needs to be started after a
// login (game, region, login, game ID), with the game-ID step as the last one.
constexpr const char* kDefaultStages = "11110";

class CatalogueText {
public:
    explicit CatalogueText(bool utf8) : m_utf8(utf8) {}

    std::string operator()(const char* bytes) const {
        if (!bytes)
            return std::string();
        return m_utf8 ? std::string(bytes) : gbkToUtf8(bytes);
    }

private:
    bool m_utf8;
};

// A file is UTF-8 when it starts with the byte-order mark or its declaration says so;
// everything else is GBK, as the catalogue has always been written.
bool declaresUtf8(const std::string& bytes) {
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return true;
    if (bytes.compare(0, 5, "<?xml") != 0)
        return false;
    const std::size_t end = bytes.find("?>");
    const std::string declaration = bytes.substr(0, end);
    const std::size_t at = declaration.find("encoding");
    if (at == std::string::npos)
        return false;
    const std::size_t quote = declaration.find_first_of("\"'", at);
    if (quote == std::string::npos)
        return false;
    const std::size_t close = declaration.find(declaration[quote], quote + 1);
    if (close == std::string::npos)
        return false;
    const std::string_view value =
        std::string_view(declaration).substr(quote + 1, close - quote - 1);
    return equalsIgnoringCase(value, "utf-8") || equalsIgnoringCase(value, "utf8");
}

// Line ends become "\n" before parsing, as the catalogue's files have always been read.
std::string withLineFeeds(std::string bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r')
            text.push_back(bytes[i]);
        else if (i + 1 >= bytes.size() || bytes[i + 1] != '\n')
            text.push_back('\n');
    }
    return text;
}

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

// Entities decoded, and blanks collapsed as the catalogue's files have always been read:
// leading and trailing blanks of a text dropped, runs of them inside one space.
struct ParsedFile {
    XMLDocument document{true, tinyxml2::COLLAPSE_WHITESPACE};
    bool utf8 = false;
};

bool parse(ParsedFile& file, std::string bytes, std::string& error) {
    if (xmlNestsDeeperThan(bytes, kMaxCatalogueNesting)) {
        error = "elements nested deeper than " + std::to_string(kMaxCatalogueNesting) + " levels";
        return false;
    }
    file.utf8 = declaresUtf8(bytes);
    bytes.resize(std::min(bytes.size(), rootElementEnd(bytes)));
    const std::string text = withLineFeeds(withQuotedAttributeValues(bytes));
    // The parser reads names and text byte by byte whatever the encoding, so GBK passes
    // through it unchanged and is converted afterwards, field by field.
    if (file.document.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS)
        return true;
    // The parser's own text would quote the file's bytes, which need not be text at all.
    error = std::string(file.document.ErrorName()) + " (line " +
            std::to_string(file.document.ErrorLineNum()) + ")";
    return false;
}

// The element child `name` of `node`, or null when `node` is null or has no such element.
const XMLElement* child(const XMLNode* node, const char* name) {
    return node ? node->FirstChildElement(name) : nullptr;
}

// The text of an element: its first child when that is a text node, else nothing.
const char* elementText(const XMLElement* element) {
    if (!element)
        return nullptr;
    const XMLNode* first = element->FirstChild();
    if (!first || !first->ToText())
        return nullptr;
    return first->Value();
}

// ordinary decimal conversion, cut to the int range
int decimalValue(const char* text) {
    if (!text)
        return 0;
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > 2147483647LL)
        return 2147483647;
    if (value < -2147483647LL - 1)
        return -2147483647 - 1;
    return static_cast<int>(value);
}

// False when the game cannot be used (its Code is no single digit): it is then skipped.
bool readGame(const XMLElement* element, const CatalogueText& text, GameInfo& game) {
    game = GameInfo();
    game.Name = text(elementText(child(element, "Name")));
    game.Code = text(element->Attribute("Code"));
    if (!isValidGameCodeText(game.Code)) {
        LogWarning("游戏《%s》的Code“%s”不是0到9的数字，已跳过该游戏。",
                   htmlEscape(game.Name).c_str(), htmlEscape(game.Code).c_str());
        return false;
    }
    game.codeValue = game.Code[0] - '0';

    const struct {
        const char* name;
        std::string GameInfo::*field;
    } fields[] = {
        {"Stages", &GameInfo::Stages},           {"EXE", &GameInfo::EXE},
        {"Argsline", &GameInfo::Argsline},       {"RegKey", &GameInfo::RegKey},
        {"RegValue", &GameInfo::RegValue},       {"OldRegKey", &GameInfo::OldRegKey},
        {"OldRegValue", &GameInfo::OldRegValue}, {"SpeFile", &GameInfo::SpeFile},
        {"PatchEXE", &GameInfo::PatchEXE},       {"ConfigEXE", &GameInfo::ConfigEXE},
        {"Thumbnail", &GameInfo::Thumbnail},     {"Description", &GameInfo::Description},
        {"CreateURL", &GameInfo::CreateURL},
    };
    for (const auto& field : fields)
        game.*field.field = text(elementText(child(element, field.name)));

    if (!isValidStagesText(game.Stages))
        LogWarning("游戏《%s》的Stages“%s”无效，按%s处理。", htmlEscape(game.Name).c_str(),
                   htmlEscape(game.Stages).c_str(), kDefaultStages);
    if (!hasBalancedQuotes(game.Argsline)) {
        LogWarning("游戏《%s》的Argsline“%s”引号不成对，已忽略。", htmlEscape(game.Name).c_str(),
                   htmlEscape(game.Argsline).c_str());
        game.Argsline.clear();
    }

    const XMLElement* region = child(child(element, "Regions"), "Region");
    for (; region && game.regionNameCount < kMaxGameRegions;
         region = region->NextSiblingElement("Region"))
        game.regionNames[game.regionNameCount++] = text(elementText(region));
    return true;
}

void readRegion(const XMLElement* element, const CatalogueText& text, RegionInfo& region) {
    region = RegionInfo();
    region.Name = text(elementText(child(element, "Name")));
    region.PIP = text(elementText(child(element, "PIP")));
    region.PPort = text(elementText(child(element, "PPort")));
    region.Thumbnail = text(elementText(child(element, "Thumbnail")));
    region.Description = text(elementText(child(element, "Description")));

    const XMLElement* server = child(child(element, "BList"), "BIP");
    for (; server && region.billingServerCount < kMaxBillingServers;
         server = server->NextSiblingElement("BIP")) {
        region.billingAddresses[region.billingServerCount] = text(elementText(server));
        region.billingPorts[region.billingServerCount] = decimalValue(server->Attribute("Port"));
        ++region.billingServerCount;
    }

    const XMLElement* args = child(child(element, "Arglist"), "Args");
    for (; args; args = args->NextSiblingElement("Args")) {
        int slot = decimalValue(args->Attribute("Gamecode"));
        // No game has a negative code; such an entry belongs to nobody.
        if (slot < 0) {
            LogWarning("区域《%s》的Args的Gamecode无效，已忽略。", htmlEscape(region.Name).c_str());
            continue;
        }
        if (slot >= kGameCodeSlots)
            slot = kGameCodeSlots - 1;
        std::string arguments = text(elementText(args));
        if (!hasBalancedQuotes(arguments)) {
            LogWarning("区域《%s》的Args“%s”引号不成对，已忽略。", htmlEscape(region.Name).c_str(),
                       htmlEscape(arguments).c_str());
            continue;
        }
        region.clientArgs[slot] = std::move(arguments);
    }
}

} // namespace

bool isValidGameCodeText(const std::string& code) {
    return code.size() == 1 && code[0] >= '0' && code[0] <= '9';
}

bool hasBalancedQuotes(const std::string& arguments) {
    return std::count(arguments.begin(), arguments.end(), '"') % 2 == 0;
}

bool isValidStagesText(const std::string& stages) {
    if (stages.empty() || stages.size() > static_cast<std::size_t>(kStageCount))
        return false;
    return stages.find_first_not_of("01") == std::string::npos;
}

StageSet stageSetFromText(const std::string& stages) {
    const std::string& text = isValidStagesText(stages) ? stages : std::string(kDefaultStages);
    StageSet set;
    int last = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        set.stages[i] = text[i] == '1';
        if (set.stages[i])
            last = static_cast<int>(i);
    }
    if (last >= 0)
        set.lastStage[last] = true;
    return set;
}

std::optional<GameList> readGameList(std::string bytes, std::string& error) {
    ParsedFile file;
    if (!parse(file, std::move(bytes), error))
        return std::nullopt;
    const CatalogueText text(file.utf8);
    const XMLElement* games = child(child(&file.document, "Gamelist"), "Games");
    GameList list;
    list.newsUrl = text(elementText(child(games, "News")));
    const XMLElement* game = child(games, "Game");
    for (; game && list.gameCount < kMaxGames; game = game->NextSiblingElement("Game")) {
        if (readGame(game, text, list.games[static_cast<std::size_t>(list.gameCount)]))
            ++list.gameCount;
    }
    // A skipped game must leave nothing behind in the slot it was read into.
    if (list.gameCount < kMaxGames)
        list.games[static_cast<std::size_t>(list.gameCount)] = GameInfo();
    return list;
}

std::optional<RegionList> readRegionList(std::string bytes, std::string& error) {
    ParsedFile file;
    if (!parse(file, std::move(bytes), error))
        return std::nullopt;
    const CatalogueText text(file.utf8);
    RegionList list;
    const XMLElement* region =
        child(child(child(&file.document, "Regionlist"), "Regions"), "Region");
    for (; region && list.regionCount < kMaxRegions; region = region->NextSiblingElement("Region"))
        readRegion(region, text, list.regions[static_cast<std::size_t>(list.regionCount++)]);
    return list;
}

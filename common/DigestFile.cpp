#include "common/DigestFile.h"

#include "common/HtmlLog.h"

namespace {

constexpr std::size_t kDigestLength = 32;

// Removes every occurrence of `c` at both ends, and only that character.
std::string_view trimCharacter(std::string_view text, char c) {
    while (!text.empty() && text.front() == c)
        text.remove_prefix(1);
    while (!text.empty() && text.back() == c)
        text.remove_suffix(1);
    return text;
}

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The next white-space separated word at or after `position`; empty when there is none.
std::string_view nextWord(std::string_view text, std::size_t& position) {
    while (position < text.size() && isSeparator(text[position]))
        ++position;
    const std::size_t start = position;
    while (position < text.size() && !isSeparator(text[position]))
        ++position;
    return text.substr(start, position - start);
}

} // namespace

std::string readSingleDigest(std::string_view text, DigestFileReader reader) {
    // One character class after the other, as the published files have always been read:
    // a space hidden behind a line feed stays.
    text = trimCharacter(text, ' ');
    text = trimCharacter(text, '\n');
    text = trimCharacter(text, '\r');
    if (reader == DigestFileReader::Patcher)
        text = trimCharacter(text, '\t');
    if (text.size() > kDigestLength) {
        LogWarning("获取的主程序验证长度不正确。");
        text = text.substr(0, kDigestLength);
    }
    return std::string(text);
}

XmlDigests readXmlDigests(std::string_view text) {
    std::size_t position = 0;
    XmlDigests digests;
    digests.gameList = std::string(nextWord(text, position));
    digests.regionList = std::string(nextWord(text, position));
    if (digests.gameList.size() > kDigestLength)
        LogWarning("获取的游戏列表验证长度不正确。");
    if (digests.regionList.size() > kDigestLength)
        LogWarning("获取的区域列表验证长度不正确。");
    return digests;
}

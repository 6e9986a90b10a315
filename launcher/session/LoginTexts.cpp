/*
 * Turns the numeric codes of a login answer into the texts and colours shown to the player. Result
 * codes are searched for in one table and game-ID states index another; a code outside its table
 * gets a fixed fallback. The lookups keep no state and return views of string literals, which stay
 * valid, while the balloon texts are built as new strings.
 */
#include "launcher/session/LoginTexts.h"

namespace {

struct ResultText {
    std::int32_t code;
    std::string_view text;
};

constexpr ResultText kResultTexts[] = {
    {-100, "连接被切断。\n可能是由于服务器忙。"},
    {-14, "计费数据库出错，请同客服联系。"},
    {-13, "您拥有重复帐号，请同客服联系。"},
    {-12, "该帐号已被停权，请同客服联系。"},
    {-11, "您输入的Zelv帐号或密码不正确或未充值。\n请检查输入以及是否充值并重新登录。"},
    {-3, "计费服务器忙，请稍侯再试。"},
    {-2, "无法连接计费服务器，请同客服联系。"},
    {-1, "您输入的帐号含有非法字符，请重新输入。"},
};
constexpr std::string_view kUndefinedResult = "未定义的错误，请重新登录。";

struct StateLook {
    std::string_view word;
    Rgb colour;
};

// Indexed by -state for the states 0 to -4.
constexpr StateLook kStateLooks[] = {
    {"( 正常 )", {0, 0, 0}},   {"( 正在使用中 )", {150, 150, 150}}, {"( 已被停权 )", {255, 0, 0}},
    {"( 借出 )", {0, 0, 255}}, {"( 正常，借入 )", {128, 0, 128}},
};
constexpr StateLook kUnknownState = {"( 未知错误 )", {170, 33, 16}};

const StateLook& lookOf(std::int16_t state) {
    // The range test comes before the negation, so the index stays within 0 to 4: state -4 picks
    // the last entry, while 1 and -5 fall through to the unknown look.
    if (state <= 0 && state >= -4)
        return kStateLooks[-state];
    return kUnknownState;
}

} // namespace

std::string_view loginResultText(std::int32_t result) {
    // Code 0 has no entry and would get the undefined-error text, so an accepted login must be
    // told apart before this lookup.
    for (const ResultText& entry : kResultTexts)
        if (entry.code == result)
            return entry.text;
    return kUndefinedResult;
}

std::int16_t gameIdStateFromField(std::int32_t field) {
    // For example, 0x0001FFFC keeps 0xFFFC and becomes -4, and 0x00010000 becomes 0.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(field)));
}

std::string_view gameIdStateWord(std::int16_t state) {
    return lookOf(state).word;
}

Rgb gameIdStateColour(std::int16_t state) {
    return lookOf(state).colour;
}

bool isPlayableGameIdState(std::int16_t state) {
    return state == 0 || state == -4;
}

std::string noGameIdBalloonText(std::string_view gameName) {
    return "您还没有创建《" + std::string(gameName) +
           "》的游戏ID，因此可能不能进入游戏。请点击此按键，并按提示信息创建游戏ID后并重新登录。";
}

std::string gameSettingsBalloonText(std::string_view gameName) {
    return "点击此按键可以对游戏《" + std::string(gameName) + "》的画质、声音等参数进行设置。";
}

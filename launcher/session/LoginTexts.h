#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The fixed texts and colours of the login: result messages, game-ID state words and the
// hints shown after a successful login. Texts are UTF-8.

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

constexpr std::int32_t kLoginAccepted = 0;
constexpr std::int32_t kLoginConnectionClosed = -100;

// The message shown (caption "登录错误") for a result code other than 0.
std::string_view loginResultText(std::int32_t result);

// A game ID's state as the login answer carries it: the signed low 16 bits of its 32-bit
// field, the rest is no part of it. Taken once when the answer arrives, so what is shown and
// what is allowed to play are always the same value.
std::int16_t gameIdStateFromField(std::int32_t field);

// The word appended to a game ID and its text colour; states outside -4..0 are unknown.
std::string_view gameIdStateWord(std::int16_t state);
Rgb gameIdStateColour(std::int16_t state);

// Only game IDs in these states can be played.
bool isPlayableGameIdState(std::int16_t state);

// The balloon texts after a login: no game ID yet for the game, or where its settings are.
std::string noGameIdBalloonText(std::string_view gameName);
std::string gameSettingsBalloonText(std::string_view gameName);

namespace login_text {
inline constexpr std::string_view kErrorCaption = "错误";
inline constexpr std::string_view kLoginErrorCaption = "登录错误";
inline constexpr std::string_view kEmptyUser = "用户名不能为空";
inline constexpr std::string_view kEmptyPassword = "密码不能为空";
inline constexpr std::string_view kPleaseWait = "连接服务器中，请稍候……";
inline constexpr std::string_view kNetworkFailed = "网络连接失败...";
inline constexpr std::string_view kTimeOutMessage = "服务器无响应，连接超时。";
// Our own: the request travels in GBK, and a character GBK lacks would arrive as "?".
inline constexpr std::string_view kUserNotGbk =
    "用户名含有无法识别的字符（只能使用简体中文、英文字母、数字和常用符号），请重新输入。";
inline constexpr std::string_view kPasswordNotGbk =
    "密码含有无法识别的字符（只能使用简体中文、英文字母、数字和常用符号），请重新输入。";
// Our own: the request has room for 40 bytes of user name and 30 of password in GBK.
inline constexpr std::string_view kUserTooLong = "用户名过长，请重新输入。";
inline constexpr std::string_view kPasswordTooLong = "密码过长，请重新输入。";

// "尝试连接计费服务器%d……" with the server's index counted from 0.
inline constexpr std::string_view kLogTryingPrefix = "尝试连接计费服务器";
inline constexpr std::string_view kLogTryingSuffix = "……";
inline constexpr std::string_view kLogNextServer = "连接失败，尝试连接下一个服务器。";
inline constexpr std::string_view kLogSent = "连接成功，等待回应。";
inline constexpr std::string_view kLogNoServer = "无可用计费服务器或连接超时。";
inline constexpr std::string_view kLogTimeOut = "连接超时，服务器无相应。";
inline constexpr std::string_view kLogRefusedPrefix = "错误：";
} // namespace login_text

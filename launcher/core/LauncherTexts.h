#pragma once

#include <string>

// The texts the launcher shows the player from its wizard and the work behind it, in one
// place. The start-up's steps and failures are with the start-up (UpdateChecks.cpp); the
// login's with the session (launcher/session/LoginTexts.h). Boxes that report a failure
// carry the caption kErrorCaption (common/ProgressView.h).

// The wizard.
inline constexpr const char* kHintCaption = "提示";
inline constexpr const char* kSelectFirst = "请选择一个项后再继续！";
inline constexpr const char* kAddGameHint = "若您的游戏列表中没有您想玩的游戏，可以单击此按键进行"
                                            "添加。您还可以删除您不再玩的游戏。";
inline constexpr const char* kFetchingData = "正在获取数据……";
inline constexpr const char* kGameIdUnusable =
    "该游戏ID目前无法使用。\n请选择状态正常的游戏ID进行游戏。";
inline constexpr const char* kConfirmRemoveGame = "您确定要移除所选游戏吗？";
inline constexpr const char* kConfirmExit = "您确定要退出吗？";
inline constexpr const char* kChooseGameFolder = "请选择游戏所在目录：";
inline constexpr const char* kCapsLockHint = "现在是大写输入状态，输入时请注意大小写。";

// The game's patcher (PatcherRun.cpp).
std::string patcherStartFailedText(const std::string& gameName);
std::string gameFolderUnusableText(const std::string& gameName);
std::string updateFailedText(const std::string& gameName);
inline constexpr const char* kUnknownPatcherResult = "不正确的游戏更新程序或未知错误！";

// Adding a game from a folder (InstalledGames.cpp).
inline constexpr const char* kSuccessCaption = "成功";
inline constexpr const char* kNoNewGameInFolder = "此目录不包含任何本系统支持的新游戏！";
std::string gameAddedText(const std::string& gameName);
std::string gameFolderMovedText(const std::string& gameName);
std::string gameAlreadyListedText(const std::string& gameName);
std::string gameFolderNotRecordedText(const std::string& gameName);
std::string gameRemovedText(const std::string& gameName);

// The game client and the configuration program (GameLaunch.cpp).
inline constexpr const char* kClientStartFailed =
    "启动客户端程序失败！\n这也许是由于数据更新造成的，\n请重新启动本程序。";
std::string configProgramFailedText(const std::string& gameName);

/*
 * Holds the Chinese texts for the wizard's messages, hints and list placeholder, as inline
 * constants that several source files can include without duplicate definitions.
 */
#pragma once

// The wizard's own texts, in one place.
inline constexpr const char* kHintCaption = "提示";
inline constexpr const char* kSelectFirst = "请选择一个项后再继续！";
inline constexpr const char* kAddGameHint = "若您的游戏列表中没有您想玩的游戏，可以单击此按键进行"
                                            "添加。您还可以删除您不再玩的游戏。";
// Shown as the list's only row when the game-ID or galaxy view opens.
inline constexpr const char* kFetchingData = "正在获取数据……";
inline constexpr const char* kGameIdUnusable =
    "该游戏ID目前无法使用。\n请选择状态正常的游戏ID进行游戏。";
inline constexpr const char* kConfirmRemoveGame = "您确定要移除所选游戏吗？";
inline constexpr const char* kConfirmExit = "您确定要退出吗？";
inline constexpr const char* kChooseGameFolder = "请选择游戏所在目录：";
inline constexpr const char* kCapsLockHint = "现在是大写输入状态，输入时请注意大小写。";

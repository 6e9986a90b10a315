/*
 * Builds the messages that name a game, placing the name between title marks inside fixed text.
 * The name goes in exactly as given, without the HTML escaping that log lines need.
 */
#include "launcher/core/LauncherTexts.h"

std::string patcherStartFailedText(const std::string& gameName) {
    return "游戏《" + gameName + "》更新程序启动失败！\n请确认更新程序存在于该游戏目录下。";
}

// Concerns access to the game's folder, whereas patcherStartFailedText concerns the patcher
// program itself.
std::string gameFolderUnusableText(const std::string& gameName) {
    return "无法操作游戏《" + gameName +
           "》的目录！\n请检查您是否有此权限以及客户端是否完整，\n否则更新无法进行。\n"
           "若您更改过此游戏的路径，请重新启动客户端并添加游戏。";
}

std::string updateFailedText(const std::string& gameName) {
    return "游戏《" + gameName + "》更新过程中遇到错误！\n请检查后重试或向客服人员报告。";
}

std::string gameAddedText(const std::string& gameName) {
    return "成功填加游戏《" + gameName + "》！";
}

std::string gameFolderMovedText(const std::string& gameName) {
    return "游戏《" + gameName + "》已路径成功更新！";
}

std::string gameAlreadyListedText(const std::string& gameName) {
    return "游戏《" + gameName + "》已在列表中！";
}

// Shown when a game was found in the chosen folder but its registry entry could not be written.
std::string gameFolderNotRecordedText(const std::string& gameName) {
    return "无法记录游戏《" + gameName + "》的目录！\n请检查您是否有权限修改用户设置。";
}

std::string configProgramFailedText(const std::string& gameName) {
    return "游戏《" + gameName + "》设置程序启动失败！\n请确认设置程序存在于该游戏目录下。";
}

std::string gameRemovedText(const std::string& gameName) {
    return "成功移除游戏《" + gameName + "》！";
}

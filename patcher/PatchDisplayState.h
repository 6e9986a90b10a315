#pragma once

#include <string>

// What the Patcher's window shows: the texts and bar positions the worker reported last. Each
// change says whether it changed anything, so an unchanged report costs the window no draw.
struct PatchDisplayState {
    std::string statusLine;
    std::string statusName; // the file name in statusLine that may be shortened
    std::string downloadLine;
    std::string downloadName;
    int overallBar = 0;
    int downloadBar = 0;

    bool setStatusLine(const std::string& text, const std::string& name = {});
    bool setDownloadLine(const std::string& text, const std::string& name = {});
    bool setOverallBar(int percent);
    bool setDownloadBar(int percent);
};

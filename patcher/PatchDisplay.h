#pragma once

#include <string>

// What the update work shows to the player. The worker thread calls these directly, so an
// implementation must be safe to call from a thread other than the window's and must return
// quickly: the download loop reports after every network read.
class PatchDisplay {
public:
    virtual ~PatchDisplay() = default;

    virtual void setStatusLine(const std::string& text) = 0;
    virtual void setDownloadLine(const std::string& text) = 0;
    virtual void setOverallBar(int percent) = 0;
    virtual void setDownloadBar(int percent) = 0;
    // Blocks the calling thread until the player has dismissed the box (caption "错误", OK).
    virtual void showErrorBox(const std::string& text) = 0;
};

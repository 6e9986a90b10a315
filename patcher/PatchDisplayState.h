#pragma once

#include <mutex>
#include <string>

// The latest texts and bar positions the worker reported, kept until the window fetches them.
// Storing is cheap and never waits for the window, so the download runs at network speed
// however slowly the screen is repainted; the window picks up only the newest state.
class PatchDisplayState {
public:
    struct Snapshot {
        std::string statusLine;
        std::string statusName; // the file name in statusLine that may be shortened
        std::string downloadLine;
        std::string downloadName;
        int overallBar = 0;
        int downloadBar = 0;
    };

    void setStatusLine(const std::string& text, const std::string& name = {});
    void setDownloadLine(const std::string& text, const std::string& name = {});
    void setOverallBar(int percent);
    void setDownloadBar(int percent);

    // The current state, or nothing when nothing changed since the last call.
    bool takeChanges(Snapshot& out);

private:
    std::mutex m_mutex;
    Snapshot m_current;
    bool m_changed = false;
};

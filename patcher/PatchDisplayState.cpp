/*
 * Keeps the last reported texts and bar positions; each setter compares the report with the stored
 * value and returns true only after storing a different one.
 */
#include "patcher/PatchDisplayState.h"

namespace {

bool setLine(std::string& line, std::string& lineName, const std::string& text,
             const std::string& name) {
    // Only the text decides: the same text with another name returns false and leaves the old name
    // stored.
    if (line == text)
        return false;
    line = text;
    lineName = name;
    return true;
}

bool setBar(int& bar, int percent) {
    if (bar == percent)
        return false;
    bar = percent;
    return true;
}

} // namespace

bool PatchDisplayState::setStatusLine(const std::string& text, const std::string& name) {
    return setLine(statusLine, statusName, text, name);
}

bool PatchDisplayState::setDownloadLine(const std::string& text, const std::string& name) {
    return setLine(downloadLine, downloadName, text, name);
}

bool PatchDisplayState::setOverallBar(int percent) {
    return setBar(overallBar, percent);
}

bool PatchDisplayState::setDownloadBar(int percent) {
    return setBar(downloadBar, percent);
}

#pragma once

#include "platform/MessageBox.h"

#include <string>
#include <vector>

// What a long flow of any program shows while it works: the patcher's update, the
// self-update, the launcher's start-up. The flow reports; the window decides how it looks.
// Every call returns once the change is visible (a box: once the player has answered).
// The patcher calls from its worker thread, so an implementation must accept calls from a
// thread other than the window's.
class ProgressView {
public:
    enum class Line {
        Status, // the current step
        Detail, // a second line under it (the patcher's download line)
    };
    enum class Bar {
        Overall, // the flow's one bar, or the patcher's overall bar
        Detail,  // the patcher's download bar
    };

    virtual ~ProgressView() = default;

    // Brings the window up; flows that start before their window call it first.
    virtual void showWindow() {}
    virtual void setLine(Line line, const std::string& text) = 0;
    // For a text that holds a file name among figures: when the whole does not fit, the
    // window shortens the first occurrence of `name` in `text` and never the rest.
    virtual void setLineWithName(Line line, const std::string& text, const std::string& name) {
        (void)name;
        setLine(line, text);
    }
    virtual void setBar(Bar bar, int percent) = 0;
    virtual MessageBoxAnswer showBox(const std::string& text, const std::string& caption,
                                     MessageBoxButtons buttons, MessageBoxIcon icon) = 0;
};

// The caption and look of every failure box of the three programs.
inline constexpr const char* kErrorCaption = "错误";

// A box with the caption "错误", an OK button and the error icon.
void showErrorBox(ProgressView& view, const std::string& text);

// What ended a flow: the line for the log (error level) and the text the player is shown.
// A flow returns it; its caller shows it with reportFailure, so a flow can run under
// another program's window.
struct FlowFailure {
    std::string logLine; // the program's own text; outside text belongs in detail
    std::string message; // empty: nothing is shown, the failure is only logged
    // The technical cause, logged (escaped: it may hold outside text) after logLine.
    std::string detail = {};
    // What the steps that needed the failed one report in turn, in order: a failed download
    // also ends the update check that asked for it, with a box of its own.
    std::vector<FlowFailure> followUps = {};
};

// Writes the log line (and the detail) at error level, then shows the message as an error
// box; then the same for each follow-up.
void reportFailure(ProgressView& view, const FlowFailure& failure);

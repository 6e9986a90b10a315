#pragma once

#include "launcher/core/LauncherHost.h"

#include <deque>
#include <string>
#include <vector>

// Stands in for the player at the launcher's message boxes: notes each box as
// "caption: text" with the window that owns it, in order, and answers with the next of
// `answers`, or with the box's first button (Ok or Yes) once there are none left.
class RecordingPrompt : public MessagePrompt {
public:
    MessageBoxAnswer messageBox(const std::string& text, const std::string& caption,
                                MessageBoxButtons buttons, MessageOwner owner) override;

    std::vector<std::string> boxes;
    std::vector<MessageOwner> owners;
    std::deque<MessageBoxAnswer> answers;
};

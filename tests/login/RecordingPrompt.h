#pragma once

#include <string>
#include <vector>

#include "launcher/core/LauncherHost.h"

// Answers every box with Yes (OK where that is the only button) and notes "caption: text" and
// the owner, in order.
class RecordingPrompt : public MessagePrompt {
public:
    MessageBoxAnswer messageBox(const std::string& text, const std::string& caption,
                                MessageBoxButtons buttons, MessageOwner owner) override {
        boxes.push_back(caption + ": " + text);
        owners.push_back(owner);
        return buttons == MessageBoxButtons::Ok ? MessageBoxAnswer::Ok : MessageBoxAnswer::Yes;
    }
    std::vector<std::string> boxes;
    std::vector<MessageOwner> owners;
};

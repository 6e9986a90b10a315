#pragma once

#include <string>

// What the update sequence needs from its window. Every call returns only after the change
// is on screen (or, for an error, after the player has dismissed the message).
class UpdateView {
public:
    virtual ~UpdateView() = default;
    virtual void showProgressWindow() = 0;
    virtual void setStatus(const std::string& text) = 0;
    virtual void setProgress(int percent) = 0;
    // A modal message with the caption "错误" and an OK button.
    virtual void showError(const std::string& text) = 0;
};

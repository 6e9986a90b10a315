#include "tests/support/RecordingPrompt.h"

MessageBoxAnswer RecordingPrompt::messageBox(const std::string& text, const std::string& caption,
                                             MessageBoxButtons buttons, MessageOwner owner) {
    boxes.push_back(caption + ": " + text);
    owners.push_back(owner);
    if (answers.empty())
        return firstButtonOf(buttons);
    const MessageBoxAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

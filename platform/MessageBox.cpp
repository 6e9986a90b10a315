/*
 * Lets an environment variable answer message boxes in place of a person. messageBoxAutoAnswer
 * reads the variable on each call, logs the box's text only when the value is one it knows, and
 * then fits the answer to the buttons the box has.
 */
#include "platform/MessageBox.h"

#include "platform/AsciiCase.h"
#include "platform/DebugOutput.h"

#include <cstdlib>
#include <string>

namespace {

std::optional<MessageBoxAnswer> answerFromEnvironment() {
    const char* value = std::getenv("ORBEN_AUTO_ANSWER");
    if (!value)
        return std::nullopt;
    const std::string_view answer = value;
    if (equalsIgnoringCase(answer, "ok"))
        return MessageBoxAnswer::Ok;
    if (equalsIgnoringCase(answer, "yes"))
        return MessageBoxAnswer::Yes;
    if (equalsIgnoringCase(answer, "no"))
        return MessageBoxAnswer::No;
    if (equalsIgnoringCase(answer, "cancel"))
        return MessageBoxAnswer::Cancel;
    return std::nullopt;
}

bool offers(MessageBoxButtons buttons, MessageBoxAnswer answer) {
    switch (buttons) {
    case MessageBoxButtons::Ok:
        return answer == MessageBoxAnswer::Ok;
    case MessageBoxButtons::OkCancel:
        return answer == MessageBoxAnswer::Ok || answer == MessageBoxAnswer::Cancel;
    case MessageBoxButtons::YesNo:
        return answer == MessageBoxAnswer::Yes || answer == MessageBoxAnswer::No;
    case MessageBoxButtons::YesNoCancel:
        // Yes, No and Cancel are all on this box, so Ok is the one answer to refuse.
        return answer != MessageBoxAnswer::Ok;
    }
    // Reached only for a value outside the enumeration; the caller then falls back to
    // firstButtonOf.
    return false;
}

} // namespace

MessageBoxAnswer firstButtonOf(MessageBoxButtons buttons) {
    return buttons == MessageBoxButtons::YesNo || buttons == MessageBoxButtons::YesNoCancel
               ? MessageBoxAnswer::Yes
               : MessageBoxAnswer::Ok;
}

void writeMessageBoxLine(std::string_view caption, std::string_view text) {
    std::string line(caption);
    line += ": ";
    line += text;
    debugOutput(line);
}

std::optional<MessageBoxAnswer>
messageBoxAutoAnswer(std::string_view caption, std::string_view text, MessageBoxButtons buttons) {
    const std::optional<MessageBoxAnswer> answer = answerFromEnvironment();
    if (!answer)
        return std::nullopt;
    writeMessageBoxLine(caption, text);
    // For example, "cancel" on a YesNo box gives Yes, and "yes" on an OkCancel box gives Ok.
    return offers(buttons, *answer) ? *answer : firstButtonOf(buttons);
}

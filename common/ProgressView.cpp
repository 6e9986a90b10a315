/*
 * Reports a failure tree depth first: a record's log lines, then its box, then its follow-ups,
 * each followed by its own; a text left empty is skipped.
 */
#include "common/ProgressView.h"

#include "common/HtmlLog.h"

void showErrorBox(ProgressView& view, const std::string& text) {
    view.showBox(text, kErrorCaption, MessageBoxButtons::Ok, MessageBoxIcon::Error);
}

void reportFailure(ProgressView& view, const FlowFailure& failure) {
    if (!failure.logLine.empty())
        LogError("%s", failure.logLine.c_str());
    if (!failure.detail.empty())
        LogError("%s", htmlEscape(failure.detail).c_str());
    if (!failure.message.empty())
        showErrorBox(view, failure.message);
    for (const FlowFailure& followUp : failure.followUps)
        reportFailure(view, followUp);
}

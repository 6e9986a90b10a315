/*
 * Routes every failure box through messageBox, so implementations override only that.
 */
#include "launcher/core/LauncherHost.h"

#include "common/ProgressView.h"

void MessagePrompt::showError(const std::string& text, MessageOwner owner) {
    messageBox(text, kErrorCaption, MessageBoxButtons::Ok, owner);
}

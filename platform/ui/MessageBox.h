#pragma once

#include "platform/MessageBox.h"

#include <string>

class QWidget;

// The one message-box function of every program. Honours ORBEN_AUTO_ANSWER (see
// platform/MessageBox.h). May be called from any thread: from a worker thread the box is
// shown on the application's thread and the caller waits for the answer.
MessageBoxAnswer showMessageBox(QWidget* parent, const std::string& text,
                                const std::string& caption,
                                MessageBoxButtons buttons = MessageBoxButtons::Ok,
                                MessageBoxIcon icon = MessageBoxIcon::None);

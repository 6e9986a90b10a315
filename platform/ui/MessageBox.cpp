#include "platform/ui/MessageBox.h"

#include "platform/ui/WindowCalls.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

namespace {

QMessageBox::StandardButtons standardButtons(MessageBoxButtons buttons) {
    switch (buttons) {
    case MessageBoxButtons::Ok:
        return QMessageBox::Ok;
    case MessageBoxButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageBoxButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case MessageBoxButtons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon messageIcon(MessageBoxIcon icon) {
    switch (icon) {
    case MessageBoxIcon::None:
        return QMessageBox::NoIcon;
    case MessageBoxIcon::Error:
        return QMessageBox::Critical;
    case MessageBoxIcon::Warning:
        return QMessageBox::Warning;
    case MessageBoxIcon::Information:
        return QMessageBox::Information;
    case MessageBoxIcon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// A box closed without a button (Escape, the close button) answers like its Cancel button,
// or like No/Ok when it has none.
MessageBoxAnswer answerOf(int clicked, MessageBoxButtons buttons) {
    switch (clicked) {
    case QMessageBox::Ok:
        return MessageBoxAnswer::Ok;
    case QMessageBox::Cancel:
        return MessageBoxAnswer::Cancel;
    case QMessageBox::Yes:
        return MessageBoxAnswer::Yes;
    case QMessageBox::No:
        return MessageBoxAnswer::No;
    default:
        break;
    }
    switch (buttons) {
    case MessageBoxButtons::Ok:
        return MessageBoxAnswer::Ok;
    case MessageBoxButtons::YesNo:
        return MessageBoxAnswer::No;
    default:
        return MessageBoxAnswer::Cancel;
    }
}

MessageBoxAnswer execMessageBox(QWidget* parent, const std::string& text,
                                const std::string& caption, MessageBoxButtons buttons,
                                MessageBoxIcon icon) {
    QMessageBox box(messageIcon(icon), QString::fromUtf8(caption), QString::fromUtf8(text),
                    standardButtons(buttons), parent);
    // The texts come from the programs and their servers: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setObjectName("orbenMessageBox");
    return answerOf(box.exec(), buttons);
}

} // namespace

MessageBoxAnswer showMessageBox(QWidget* parent, const std::string& text,
                                const std::string& caption, MessageBoxButtons buttons,
                                MessageBoxIcon icon) {
    if (const std::optional<MessageBoxAnswer> answer = messageBoxAutoAnswer(caption, text, buttons))
        return *answer;

    // Without an application there is no screen to show a box on: say it on standard error
    // and take the box's first button, as a box nobody can answer would otherwise block.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        writeMessageBoxLine(caption, text);
        return firstButtonOf(buttons);
    }

    if (QThread::currentThread() == qApp->thread())
        return execMessageBox(parent, text, caption, buttons, icon);

    MessageBoxAnswer answer = firstButtonOf(buttons);
    WindowCalls::instance().runAndWait(
        [&] { answer = execMessageBox(parent, text, caption, buttons, icon); });
    return answer;
}

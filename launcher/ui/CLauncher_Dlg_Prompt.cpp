/*
 * Builds a fixed-size yes/no prompt in code and reports the answer as a bool. The check box
 * travels separately from that answer: each click updates the stored flag and goes straight to the
 * callback, while the buttons only end the modal loop that ask() waits in.
 */
#include "launcher/ui/CLauncher_Dlg_Prompt.h"

#include "launcher/ui/DialogFont.h"
#include "platform/ui/DialogUnits.h"

#include "platform/MessageBox.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr const char* promptCaption = "自动完成";
constexpr const char* promptText = "本程序可以帮助您记录所选的游戏和区域，并在下次登录时自动完成"
                                   "选择过程。您要使用这个功能吗？";

} // namespace

CLauncher_Dlg_Prompt::CLauncher_Dlg_Prompt(std::function<void(int)> storeNoPrompt, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_storeNoPrompt(std::move(storeNoPrompt)) {
    setObjectName("promptDialog");
    setWindowTitle(QString::fromUtf8(promptCaption));
    // Must come before the units are built: they are taken from font(), and every size and
    // position below is scaled by them.
    setFont(dialogFont());
    const DialogUnits units(font());
    setFixedSize(units.x(186), units.y(94));

    auto* yes = new QPushButton(QString::fromUtf8("是"), this);
    yes->setObjectName("yesButton");
    yes->setDefault(true);
    yes->setGeometry(units.rect(33, 73, 50, 14));
    connect(yes, &QPushButton::clicked, this, &QDialog::accept);

    auto* no = new QPushButton(QString::fromUtf8("否"), this);
    no->setObjectName("noButton");
    no->setGeometry(units.rect(107, 73, 50, 14));
    connect(no, &QPushButton::clicked, this, &QDialog::reject);

    auto* text = new QLabel(QString::fromUtf8(promptText), this);
    text->setObjectName("promptText");
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setGeometry(units.rect(16, 18, 156, 29));

    m_checkBox = new QCheckBox(QString::fromUtf8("下次不再提示"), this);
    m_checkBox->setObjectName("noPromptBox");
    m_checkBox->setGeometry(units.rect(55, 52, 67, 12));
    // clicked fires for the user's clicks but not for setChecked(), so ticking the box from code
    // would leave both the flag and the callback untouched.
    connect(m_checkBox, &QCheckBox::clicked, this, [this](bool checked) {
        m_noPrompt = checked ? 1 : 0;
        // An empty callback is allowed; the flag is still kept for noPrompt().
        if (m_storeNoPrompt)
            m_storeNoPrompt(m_noPrompt);
    });
}

bool CLauncher_Dlg_Prompt::ask() {
    // An automatic answer returns before exec(), so the dialog is not shown by this call and the
    // check box keeps its state.
    if (const auto answer =
            messageBoxAutoAnswer(promptCaption, promptText, MessageBoxButtons::YesNo))
        return *answer == MessageBoxAnswer::Yes;
    return exec() == QDialog::Accepted;
}

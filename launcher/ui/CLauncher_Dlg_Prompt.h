#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;

// Asks whether the launcher may remember the chosen game and region and complete those
// steps by itself at the next start. Accepted: "是"; declined: "否" or closing.
class CLauncher_Dlg_Prompt : public QDialog {
    Q_OBJECT

public:
    // `storeNoPrompt` is called with 1 or 0 at every click of the check box, so the choice
    // holds even when the prompt is then declined.
    explicit CLauncher_Dlg_Prompt(std::function<void(int)> storeNoPrompt,
                                  QWidget* parent = nullptr);

    // Shows the prompt modally; true when accepted. With ORBEN_AUTO_ANSWER set it answers at
    // once like a message box ("yes" or "ok" accept), so automated runs never block.
    bool ask();

    int noPrompt() const { return m_noPrompt; }

private:
    std::function<void(int)> m_storeNoPrompt;
    QCheckBox* m_checkBox;
    int m_noPrompt = 0;
};

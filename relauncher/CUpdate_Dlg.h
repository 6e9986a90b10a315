#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

// The small progress window: a status line and a bar, no caption and no buttons. Each change
// is painted at once, so every step of a quick update is seen.
class CUpdate_Dlg : public QDialog {
public:
    explicit CUpdate_Dlg(QWidget* parent = nullptr);

    void setStatus(const QString& text);
    void setProgress(int percent);
    void centreOnDesktop();

private:
    QLabel* m_status;
    QProgressBar* m_progress;
};

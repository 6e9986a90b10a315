#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

// The small window that shows the start-up's progress while the launcher checks for
// updates. The start-up does not run the event loop, so every change is painted at once.
class CLauncher_Dlg_Update : public QDialog {
    Q_OBJECT

public:
    explicit CLauncher_Dlg_Update(QWidget* parent = nullptr);

    // Shows `text` (control 1001) and `position` (0-100, control 1000) and repaints at once.
    void setStatus(const QString& text, int position);

    QString statusText() const;
    int position() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_status;
    QProgressBar* m_progress;
};

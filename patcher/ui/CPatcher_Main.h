#pragma once

#include "common/ProgressView.h"
#include "patcher/PatchDisplayState.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <optional>

class CGradientButton;
class QLabel;
class QProgressBar;

// The patcher's window: a picture, the welcome texts, the status and download lines with
// their bars, and the quit button. The worker reports through ProgressView from its own
// thread; the window shows the newest state on its refresh timer.
class CPatcher_Main : public QDialog, public ProgressView {
    Q_OBJECT

public:
    explicit CPatcher_Main(QWidget* parent = nullptr);

    // Every 100 ms asks `finished` whether the work is over; once it gives a code, the
    // application's event loop ends with that code.
    // The update has ended with `exitCode`: shows its last reports and ends the event loop.
    void finishWith(int exitCode);

    void setLine(Line line, const std::string& text) override;
    void setLineWithName(Line line, const std::string& text, const std::string& name) override;
    void setBar(Bar bar, int percent) override;
    MessageBoxAnswer showBox(const std::string& text, const std::string& caption,
                             MessageBoxButtons buttons, MessageBoxIcon icon) override;

    // Shows what the worker reported since the last refresh (also run by the timer).
    void refreshFromState();

public slots:
    // Asks whether to abandon the update; on Yes ends the event loop with -1.
    void confirmQuit();
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void centreOnDesktop();

    PatchDisplayState m_state;
    QLabel* m_statusLine;
    QLabel* m_downloadLine;
    QProgressBar* m_overallBar;
    QProgressBar* m_downloadBar;
    CGradientButton* m_quitButton;
    QTimer m_refreshTimer;
    bool m_quit = false;
};

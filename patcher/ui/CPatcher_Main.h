#pragma once

#include "common/ProgressView.h"
#include "patcher/PatchDisplayState.h"
#include "platform/ui/ProgressSink.h"

#include <QDialog>

#include <functional>
#include <optional>

class CGradientButton;
class QLabel;
class QProgressBar;

// The patcher's window: a picture, the welcome texts, the status and download lines with
// their bars, and the quit button. The worker reports through ProgressView from its own
// thread; the window draws the newest state when it gets to it, at most every 50 ms.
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

    // Shows at once what the worker reported since the last draw.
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
    void draw(const PatchDisplayState& state);

    QLabel* m_statusLine;
    QLabel* m_downloadLine;
    QProgressBar* m_overallBar;
    QProgressBar* m_downloadBar;
    CGradientButton* m_quitButton;
    bool m_quit = false;
    ProgressSink<PatchDisplayState> m_state;
};

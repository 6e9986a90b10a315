#pragma once

#include "launcher/ui/news/NewsBrowserProtocol.h"
#include "platform/FileHandle.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

class QProcess;
class QWindow;

// The news area. The page is drawn by a program of its own (NewsBrowser) inside a window of
// this widget: the web engine is heavy to start and never gives its memory back, so it
// starts only when the area is first shown and ends whenever the launcher lets it go. Until
// the browser runs, Navigate only remembers the address, which the browser loads first.
class CExplorer1 : public QWidget {
    Q_OBJECT

public:
    explicit CExplorer1(QWidget* parent = nullptr);
    ~CExplorer1() override;

    void Navigate(const QString& url);
    // Silent: the pages' script dialogs and script errors are suppressed.
    void Silent(bool silent);

    // Starts the browser now, if it does not run yet. False when it cannot be prepared or
    // started; the news area then stays empty and the launcher goes on.
    bool createBrowser();
    bool hasBrowser() const { return m_browser != nullptr; }
    // Ends the browser while nobody can see it (the wizard in the tray), with its helper
    // processes; the next showing starts it again at the address asked for last.
    void releaseBrowser();
    // The address asked for last, and the one the browser last said it shows.
    QString address() const { return m_url; }
    QString browserAddress() const { return m_browserAddress; }
    // The title of the page the browser shows, as it reads it.
    QString browserTitle() const { return m_browserTitle; }
    // The browser's process, 0 when none runs.
    qint64 browserProcessId() const;
    bool isSilent() const { return m_silent; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The program to start: the sealed copy of the browser the launcher carries (made once),
    // or in a build without one the program beside the launcher. Empty when it cannot be
    // prepared.
    QString browserProgram();
    void send(const QByteArray& line);
    void readBrowser();

    QWindow* m_host = nullptr;
    QWidget* m_container = nullptr;
    QProcess* m_browser = nullptr;
    news_protocol::LineReader m_output;
    FileHandle m_program;
    QString m_url;
    QString m_browserAddress;
    QString m_browserTitle;
    bool m_silent = false;
    bool m_waylandReported = false;
};

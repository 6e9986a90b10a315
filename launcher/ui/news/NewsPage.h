#pragma once

#include <QWebEnginePage>

// A page whose script dialogs and console errors can be kept off the screen, whose followed
// links are handed to the program's own loader (so that their charset is decided the same
// way as the first page's), and which a remote page cannot take to a local file.
class NewsPage : public QWebEnginePage {
    Q_OBJECT

public:
    using QWebEnginePage::QWebEnginePage;

    void setSilent(bool silent) { m_silent = silent; }

signals:
    void linkFollowed(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl& origin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& value,
                          QString* result) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;

private:
    bool m_silent = false;
};

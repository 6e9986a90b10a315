#include "launcher/ui/news/NewsPage.h"

#include "launcher/ui/news/NewsPageLoader.h"

bool NewsPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (isMainFrame && type == NavigationTypeLinkClicked && NewsPageLoader::fetchesItself(url)) {
        emit linkFollowed(url);
        return false;
    }
    // The engine keeps a remote page from reading the player's files, but lets it navigate
    // away to one (showing its error page there). A local file is opened only at the
    // launcher's word or from another local page.
    if (url.isLocalFile() && type != NavigationTypeTyped && !this->url().isLocalFile())
        return false;
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

void NewsPage::javaScriptAlert(const QUrl& origin, const QString& message) {
    if (!m_silent)
        QWebEnginePage::javaScriptAlert(origin, message);
}

bool NewsPage::javaScriptConfirm(const QUrl& origin, const QString& message) {
    return m_silent ? false : QWebEnginePage::javaScriptConfirm(origin, message);
}

bool NewsPage::javaScriptPrompt(const QUrl& origin, const QString& message, const QString& value,
                                QString* result) {
    return m_silent ? false : QWebEnginePage::javaScriptPrompt(origin, message, value, result);
}

void NewsPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                        int line, const QString& source) {
    if (!m_silent)
        QWebEnginePage::javaScriptConsoleMessage(level, message, line, source);
}

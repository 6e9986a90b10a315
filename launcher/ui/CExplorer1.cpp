#include "launcher/ui/CExplorer1.h"

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// A page whose script dialogs and console errors can be kept off the screen and the log.
class NewsPage : public QWebEnginePage {
public:
    NewsPage(const bool& silent, QObject* parent) : QWebEnginePage(parent), m_silent(silent) {}

protected:
    void javaScriptAlert(const QUrl& origin, const QString& message) override {
        if (!m_silent)
            QWebEnginePage::javaScriptAlert(origin, message);
    }
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override {
        return m_silent ? false : QWebEnginePage::javaScriptConfirm(origin, message);
    }
    bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& value,
                          QString* result) override {
        return m_silent ? false : QWebEnginePage::javaScriptPrompt(origin, message, value, result);
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override {
        if (!m_silent)
            QWebEnginePage::javaScriptConsoleMessage(level, message, line, source);
    }

private:
    const bool& m_silent;
};

} // namespace

CExplorer1::CExplorer1(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QString::fromUtf8("新闻"));
}

CExplorer1::~CExplorer1() = default;

void CExplorer1::Navigate(const QString& url) {
    m_url = url;
    if (m_view)
        m_view->setUrl(QUrl::fromUserInput(url));
}

void CExplorer1::Silent(bool silent) {
    m_silent = silent;
}

void CExplorer1::createBrowser() {
    if (m_view)
        return;
    m_view = new QWebEngineView(this);
    m_view->setObjectName("newsView");
    m_view->setAccessibleName(QString::fromUtf8("新闻"));
    m_view->setPage(new NewsPage(m_silent, m_view));
    m_view->setGeometry(rect());
    if (!m_url.isEmpty())
        m_view->setUrl(QUrl::fromUserInput(m_url));
    m_view->show();
}

void CExplorer1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    createBrowser();
}

void CExplorer1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_view)
        m_view->setGeometry(rect());
}

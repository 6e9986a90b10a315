#include "launcher/ui/news/NewsView.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

// Exported by Qt's GUI library; the application sets it at start-up when told to share
// OpenGL contexts.
QOpenGLContext* qt_gl_global_share_context();
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

// A page whose script dialogs and console errors can be kept off the screen and the log.
class NewsPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

    bool silent = false;

protected:
    void javaScriptAlert(const QUrl& origin, const QString& message) override {
        if (!silent)
            QWebEnginePage::javaScriptAlert(origin, message);
    }
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override {
        return silent ? false : QWebEnginePage::javaScriptConfirm(origin, message);
    }
    bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& value,
                          QString* result) override {
        return silent ? false : QWebEnginePage::javaScriptPrompt(origin, message, value, result);
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override {
        if (!silent)
            QWebEnginePage::javaScriptConsoleMessage(level, message, line, source);
    }
};

NewsPage* pageOf(QWidget* view) {
    auto* browser = qobject_cast<QWebEngineView*>(view);
    return browser ? static_cast<NewsPage*>(browser->page()) : nullptr;
}

} // namespace

QWidget* orben_news_create(QWidget* parent) {
    // The engine needs the application-wide shared OpenGL context, which the application
    // would make at its start when asked to; making it at start-up would cost the wizard's
    // first showing the time of loading the graphics stack, so the module makes it now,
    // before the engine's first use, as the application itself would have. The engine then
    // draws in software, which a news page does not miss.
    static const bool prepared = [] {
        if (!qt_gl_global_share_context()) {
            auto* shared = new QOpenGLContext(QCoreApplication::instance());
            shared->create(); // a context that fails to start still tells the engine so
            qt_gl_set_global_share_context(shared);
        }
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
                qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --disable-gpu");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }();
    (void)prepared;
    auto* view = new QWebEngineView(parent);
    view->setPage(new NewsPage(view));
    return view;
}

void orben_news_navigate(QWidget* view, const QString& url) {
    if (auto* browser = qobject_cast<QWebEngineView*>(view))
        browser->setUrl(QUrl::fromUserInput(url));
}

void orben_news_set_silent(QWidget* view, bool silent) {
    if (NewsPage* page = pageOf(view))
        page->silent = silent;
}

void orben_news_address(QWidget* view, QString& address) {
    if (auto* browser = qobject_cast<QWebEngineView*>(view))
        address = browser->url().toString();
}

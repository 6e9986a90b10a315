// NewsBrowser --parent-window ID WIDTH HEIGHT
// The launcher's news area: a web view drawn inside the launcher's window, steered by the
// launcher over standard input (launcher/ui/news/NewsBrowserProtocol.h).
#include "launcher/ui/news/NewsBrowserProtocol.h"
#include "launcher/ui/news/NewsPage.h"
#include "launcher/ui/news/NewsPageLoader.h"
#include "platform/ui/DisplayChoice.h"

#include <QApplication>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QWebEngineView>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

void tell(const char* word, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const std::string line =
        news_protocol::reportLine(word, std::string_view(bytes.constData(), bytes.size()));
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

class Browser {
public:
    Browser(WId parent, int width, int height) : m_loader(m_page) {
        m_view.setPage(&m_page);
        m_view.setWindowFlags(Qt::FramelessWindowHint);
        m_view.resize(width, height);
        // The offscreen platform of the tests has no windows of other programs to draw in.
        if (parent && QGuiApplication::platformName() != QLatin1String("offscreen")) {
            m_view.winId();
            if (QWindow* host = QWindow::fromWinId(parent))
                m_view.windowHandle()->setParent(host);
        }
        QObject::connect(&m_page, &NewsPage::linkFollowed, &m_loader, &NewsPageLoader::load);
        QObject::connect(&m_loader, &NewsPageLoader::addressChanged,
                         [](const QUrl& url) { tell(news_protocol::kAddress, url.toString()); });
        QObject::connect(&m_page, &QWebEnginePage::titleChanged,
                         [](const QString& title) { tell(news_protocol::kTitle, title); });
        m_view.show();
    }

    void obey(const std::string& line) {
        using news_protocol::Command;
        const std::optional<Command> command = news_protocol::parseCommand(line);
        if (!command)
            return;
        switch (command->kind) {
        case Command::Kind::Navigate:
            m_loader.load(QUrl::fromUserInput(QString::fromStdString(command->address)));
            break;
        case Command::Kind::Silent:
            m_page.setSilent(command->silent);
            break;
        case Command::Kind::Size:
            m_view.resize(command->width, command->height);
            break;
        }
    }

private:
    // The page outlives the view that shows it.
    NewsPage m_page;
    QWebEngineView m_view;
    NewsPageLoader m_loader;
};

} // namespace

int main(int argc, char* argv[]) {
    // Never outlive the launcher, whatever way it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1)
        return 0;

    WId parent = 0;
    int width = 400;
    int height = 300;
    if (argc == 5 && std::string(argv[1]) == news_protocol::kParentOption) {
        parent = static_cast<WId>(std::strtoull(argv[2], nullptr, 10));
        width = std::atoi(argv[3]);
        height = std::atoi(argv[4]);
    }

    // The engine draws in software: a news page does not miss the graphics card, and the
    // player's graphics stack stays out of this process.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --disable-gpu");
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1"); // the engine refuses its sandbox as root
    chooseDisplay();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);

    Browser browser(parent, width, height);

    news_protocol::LineReader lines;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (got <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit(); // the launcher let us go
            return;
        }
        for (const std::string& line :
             lines.feed(std::string_view(buffer, static_cast<std::size_t>(got))))
            browser.obey(line);
    });
    return application.exec();
}

#include "launcher/ui/CExplorer1.h"

#include "common/HtmlLog.h"
#include "launcher/core/EmbeddedResources.h"
#include "launcher/core/NewsBrowserProgram.h"
#include "launcher/ui/news/NewsBrowserProtocol.h"
#include "platform/SealedProgram.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

// A browser told to end that has not ended by then is stopped.
constexpr int kEndGraceMs = 3000;

// The log line says which step failed; standard error tells whoever started the launcher.
void reportUnavailable(bool prepared, const std::string& why) {
    if (prepared)
        LogWarning("无法启动新闻浏览器：%s", htmlEscape(why).c_str());
    else
        LogWarning("无法准备新闻浏览器：%s", htmlEscape(why).c_str());
    std::fprintf(stderr, "news browser unavailable: %s\n", why.c_str());
}

} // namespace

QString CExplorer1::browserProgram() {
    if (!m_program) {
        std::string problem;
        m_program = preparedNewsBrowser(&problem);
        if (!m_program) {
            // A build without one (the tests' programs) takes the program beside itself.
            if (ReadResource(nullptr, kResourceNewsBrowser) <= 0)
                return QCoreApplication::applicationDirPath() + "/NewsBrowser";
            reportUnavailable(false, problem);
            return {};
        }
    }
    return QString::fromStdString(sealedProgramPath(m_program));
}

CExplorer1::CExplorer1(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QString::fromUtf8("新闻"));
}

CExplorer1::~CExplorer1() {
    releaseBrowser();
    // Browsers still ending are stopped now: the launcher is closing.
    for (QProcess* ending : findChildren<QProcess*>()) {
        ending->kill();
        ending->waitForFinished(kEndGraceMs);
    }
}

void CExplorer1::Navigate(const QString& url) {
    m_url = url;
    send(news_protocol::kNavigate + url.toUtf8());
}

void CExplorer1::Silent(bool silent) {
    m_silent = silent;
    send(news_protocol::kSilent + QByteArray(silent ? "1" : "0"));
}

bool CExplorer1::createBrowser() {
    if (m_browser)
        return true;
    // Drawing inside another program's window is an X11 facility; a native Wayland client
    // has no window of the browser's to take in, and it would stand beside the wizard.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        if (!m_waylandReported)
            LogWarning("Wayland桌面上无法嵌入新闻浏览器，新闻区不显示新闻。");
        m_waylandReported = true;
        return false;
    }
    const QString program = browserProgram();
    if (program.isEmpty())
        return false;
    if (!m_host) {
        // A native window of our own for the browser to draw in.
        m_host = new QWindow;
        m_container = QWidget::createWindowContainer(m_host, this);
        m_container->setObjectName("newsView");
        m_container->setAccessibleName(QString::fromUtf8("新闻"));
        m_container->setGeometry(rect());
        m_container->show();
    }

    auto* browser = new QProcess(this);
    browser->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (m_program) {
        const int program = m_program.fd();
        browser->setChildProcessModifier([program] { inheritInChild(program); });
    }
    connect(browser, &QProcess::readyReadStandardOutput, this, &CExplorer1::readBrowser);
    connect(browser, &QProcess::errorOccurred, this, [this, browser](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || browser != m_browser)
            return;
        reportUnavailable(true, browser->errorString().toStdString());
        m_browser = nullptr;
        browser->deleteLater();
    });
    connect(browser, &QProcess::finished, this, [this, browser](int code, QProcess::ExitStatus) {
        if (browser == m_browser) {
            // Ended on its own: the area stays empty until it is shown again.
            LogWarning("新闻浏览器意外结束（%d）。", code);
            m_browser = nullptr;
        }
        browser->deleteLater();
    });
    m_browser = browser;
    m_output = {};
    m_browserAddress.clear();
    m_browserTitle.clear();
    browser->start(program, {QString::fromLatin1(news_protocol::kParentOption),
                             QString::number(m_host->winId()), QString::number(width()),
                             QString::number(height())});
    send(news_protocol::kSilent + QByteArray(m_silent ? "1" : "0"));
    if (!m_url.isEmpty())
        send(news_protocol::kNavigate + m_url.toUtf8());
    return m_browser != nullptr;
}

void CExplorer1::releaseBrowser() {
    QProcess* browser = m_browser;
    if (!browser)
        return;
    m_browser = nullptr;
    m_browserAddress.clear();
    m_browserTitle.clear();
    // The end of its input ends the browser; one that does not end in time is stopped.
    browser->closeWriteChannel();
    QTimer::singleShot(kEndGraceMs, browser, [browser] { browser->kill(); });
}

qint64 CExplorer1::browserProcessId() const {
    return m_browser ? m_browser->processId() : 0;
}

void CExplorer1::send(const QByteArray& line) {
    if (m_browser)
        m_browser->write(line + '\n');
}

void CExplorer1::readBrowser() {
    if (!m_browser)
        return;
    const QByteArray bytes = m_browser->readAllStandardOutput();
    for (const std::string& line : m_output.feed(
             std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
        const std::optional<news_protocol::Report> report = news_protocol::parseReport(line);
        if (!report)
            continue;
        const QString text = QString::fromStdString(report->text);
        if (report->kind == news_protocol::Report::Kind::Address)
            m_browserAddress = text;
        else
            m_browserTitle = text;
    }
}

void CExplorer1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    createBrowser();
}

void CExplorer1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_container)
        m_container->setGeometry(rect());
    send(news_protocol::kSize + QByteArray::number(width()) + ' ' + QByteArray::number(height()));
}

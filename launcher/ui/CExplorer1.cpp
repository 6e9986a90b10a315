#include "launcher/ui/CExplorer1.h"

#include "common/HtmlLog.h"
#include "launcher/core/EmbeddedResources.h"
#include "launcher/core/NewsModuleCache.h"

#include <QCoreApplication>
#include <QLibrary>

#include <cstdio>

namespace {

long embeddedModuleSize() {
    return ReadResource(nullptr, kResourceNewsModule);
}

} // namespace

// The browser module's entry points (see news/NewsView.h).
struct CExplorer1::Module {
    QWidget* (*create)(QWidget*) = nullptr;
    void (*navigate)(QWidget*, const QString&) = nullptr;
    void (*setSilent)(QWidget*, bool) = nullptr;
    void (*address)(QWidget*, QString&) = nullptr;

    // The module the launcher carries, from the player's cache folder; a build without one
    // (the tests' programs) takes the module beside the program. Nothing when it cannot be
    // loaded: the news area stays empty and the launcher goes on.
    static Module* load() {
        static Module module;
        static bool tried = false;
        if (!tried) {
            tried = true;
            std::string problem;
            const std::string carried = preparedNewsModule(&problem);
            if (carried.empty() && embeddedModuleSize() > 0) {
                LogWarning("无法准备新闻浏览器模块：%s", htmlEscape(problem).c_str());
                std::fprintf(stderr, "news browser unavailable: %s\n", problem.c_str());
                return nullptr;
            }
            QLibrary library(carried.empty()
                                 ? QCoreApplication::applicationDirPath() + "/liblauncher_news"
                                 : QString::fromStdString(carried));
            module.create =
                reinterpret_cast<decltype(create)>(library.resolve("orben_news_create"));
            module.navigate =
                reinterpret_cast<decltype(navigate)>(library.resolve("orben_news_navigate"));
            module.setSilent =
                reinterpret_cast<decltype(setSilent)>(library.resolve("orben_news_set_silent"));
            module.address =
                reinterpret_cast<decltype(address)>(library.resolve("orben_news_address"));
            if (!module.create || !module.navigate || !module.setSilent || !module.address) {
                const std::string error = library.errorString().toStdString();
                LogWarning("无法加载新闻浏览器模块：%s", htmlEscape(error).c_str());
                std::fprintf(stderr, "news browser unavailable: %s\n", error.c_str());
            }
        }
        return module.create && module.navigate && module.setSilent && module.address ? &module
                                                                                      : nullptr;
    }
};

CExplorer1::CExplorer1(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QString::fromUtf8("新闻"));
}

CExplorer1::~CExplorer1() = default;

void CExplorer1::Navigate(const QString& url) {
    m_url = url;
    if (m_view)
        m_module->navigate(m_view, url);
}

void CExplorer1::Silent(bool silent) {
    m_silent = silent;
    if (m_view)
        m_module->setSilent(m_view, silent);
}

bool CExplorer1::createBrowser() {
    if (m_view)
        return true;
    m_module = Module::load();
    if (!m_module)
        return false;
    m_view = m_module->create(this);
    m_view->setObjectName("newsView");
    m_view->setAccessibleName(QString::fromUtf8("新闻"));
    m_view->setGeometry(rect());
    m_module->setSilent(m_view, m_silent);
    if (!m_url.isEmpty())
        m_module->navigate(m_view, m_url);
    m_view->show();
    return true;
}

void CExplorer1::releaseBrowser() {
    delete m_view;
    m_view = nullptr;
}

QString CExplorer1::browserAddress() const {
    QString address;
    if (m_view)
        m_module->address(m_view, address);
    return address;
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

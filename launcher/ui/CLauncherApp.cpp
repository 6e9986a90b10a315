#include "launcher/ui/CLauncherApp.h"

#include "launcher/ui/CLauncher_View.h"
#include "launcher/ui/CMainFrame.h"
#include "platform/NamedMutex.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>

namespace {

constexpr const char* mutexName = "ORBEN Mutex";
constexpr const char* registryKey = "“Tenlo”娱乐平台";

std::string joinArguments(const std::vector<std::string>& arguments) {
    std::string line;
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (!line.empty())
            line += ' ';
        line += arguments[i];
    }
    return line;
}

} // namespace

int RunLauncher(const std::vector<std::string>& arguments) {
    // Held for the whole life of the process; the check comes before the log is started, so
    // a second copy leaves the running copy's log alone.
    const NamedMutex mutex(mutexName);
    if (mutex.alreadyExisted()) {
        showMessageBox(nullptr, "本程序已有一个副本在运行，\n请用快捷键CTRL + 星号呼出！",
                       "ORBEN_Launcher");
        return 0;
    }
    QCoreApplication::setOrganizationName(QString::fromUtf8(registryKey));
    QApplication::setQuitOnLastWindowClosed(false);

    CMainFrame frame;
    StartupOptions options;
    options.commandLine = joinArguments(arguments);
    if (const std::optional<int> exitCode = frame.view()->runStartup(options))
        return *exitCode;
    frame.setWindowTitle(QString::fromUtf8(registryKey));
    return QApplication::exec();
}

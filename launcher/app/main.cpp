#include "launcher/ui/CLauncherApp.h"
#include "platform/ui/DisplayChoice.h"
#include "platform/ui/ProgramUi.h"

#include <QApplication>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

// ORBEN_Launcher [ID:pid] [GAME:n]
// Keeps itself and its game catalogue current, then leads the player through the wizard.
int main(int argc, char* argv[]) {
    // Taken before Qt removes the options it recognises from argv.
    const std::vector<std::string> arguments(argv, argv + argc);

    // The news browser's engine refuses its sandbox when run as root.
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    // Decided here for the news browser and the Patcher too, which inherit it.
    chooseDisplay();
    QApplication application(argc, argv);
    setUpProgramUi(application);
    return RunLauncher(arguments);
}

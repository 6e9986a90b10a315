#include "patcher/fetch/EarlyRequests.h"
#include "patcher/ui/CPatcher_View.h"
#include "platform/ui/DisplayChoice.h"
#include "platform/ui/ProgramUi.h"

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

// Patcher HOST PORT
// Run by the launcher in the game's folder; brings the game up to date from its patch
// server. Exit code 100: up to date; 101: the update failed; -1: the player quit.
int main(int argc, char* argv[]) {
    // Taken before Qt removes the options it recognises from argv.
    const std::vector<std::string> arguments(argv, argv + argc);
    // The patch server is asked while the window is made; destroyed after the view below.
    const std::unique_ptr<EarlyRequests> early = CPatcher_View::sendEarlyRequests(arguments);

    chooseDisplay();
    QApplication application(argc, argv);
    setUpProgramUi(application);
    QCoreApplication::setOrganizationName(QString::fromUtf8("应用程序向导生成的本地应用程序"));

    CPatcher_View view;
    if (const std::optional<int> code = view.start(arguments, early.get()))
        return *code;
    return view.finish(application.exec());
}

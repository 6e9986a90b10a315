#include "platform/ui/ProgramUi.h"
#include "relauncher/CRelauncher_View.h"

#include <QApplication>

#include <string>
#include <vector>

// Relauncher PID PACKAGE_URL LAUNCHER_PATH PACKAGE_SIZE DIGEST
// Started by the launcher, which ends at once; replaces the launcher and starts it again.
int main(int argc, char* argv[]) {
    // Taken before Qt removes the options it recognises from argv.
    const std::vector<std::string> tokens(argv + 1, argv + argc);

    QApplication application(argc, argv);
    setUpProgramUi(application);
    QCoreApplication::setOrganizationName(QString::fromUtf8("应用程序向导生成的本地应用程序"));

    CRelauncher_View view;
    return view.run(tokens);
}

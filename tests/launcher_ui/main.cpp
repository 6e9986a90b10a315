#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

// One application object for the window tests; the step logic tests do not need it but
// share the executable.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

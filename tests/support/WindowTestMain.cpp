#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

// The main of test programs that drive windows in their own process: one application
// object on the offscreen platform; as root the web engine runs without its sandbox, which
// it otherwise refuses.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

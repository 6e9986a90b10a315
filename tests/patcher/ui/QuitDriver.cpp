// Plays the player who quits the Patcher in the middle of a download: runs the real program
// shell in the current folder against HOST, and presses the quit button once a partial
// download of at least 64 KiB shows up in the temporary folder (the confirmation is answered
// through ORBEN_AUTO_ANSWER). The process then ends the way the Patcher ends.
#include "patcher/ui/CPatcher_Main.h"
#include "patcher/ui/CPatcher_View.h"
#include "platform/PrivateFolder.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <string>
#include <vector>

namespace {

bool partialDownloadPresent() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(privateTempFolder(), error)) {
        const std::string name = entry.path().filename().string();
        std::error_code sizeError;
        if (name.rfind("orben-", 0) == 0 && name.find(".part") != std::string::npos &&
            entry.file_size(sizeError) >= 64 * 1024)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2)
        return 2;
    const std::vector<std::string> arguments{"Patcher", argv[1], "80"};
    QApplication application(argc, argv);
    CPatcher_View view;
    if (const std::optional<int> code = view.start(arguments))
        return *code;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!partialDownloadPresent())
            return;
        poll.stop();
        QTest::mouseClick(view.dialog()->findChild<QPushButton*>("quitButton"), Qt::LeftButton);
    });
    poll.start(10);
    return view.finish(application.exec());
}

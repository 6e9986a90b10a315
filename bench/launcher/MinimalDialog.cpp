#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

// The yardstick of the launcher's start-up: the least a Qt Widgets program does to put one
// dialog on screen.
int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Minimal dialog"));
    dialog.resize(640, 480);
    QLabel label(QString::fromUtf8("请选择您要进入的游戏："), &dialog);
    label.move(10, 20);
    QPushButton button(QStringLiteral("OK"), &dialog);
    button.move(300, 400);
    dialog.show();
    return QApplication::exec();
}

#include "launcher/ui/CMainFrame.h"

#include "launcher/ui/CLauncher_Dlg_Main.h"
#include "launcher/ui/CLauncher_View.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>

#include <functional>

namespace {

// The edit commands work on the edit that has the focus.
void onFocusedEdit(const std::function<void(QLineEdit*)>& command) {
    if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget()))
        command(edit);
}

} // namespace

CMainFrame::CMainFrame(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName("mainFrame");
    setWindowTitle(QString::fromUtf8("“Tenlo”娱乐平台"));
    m_view = new CLauncher_View(this);
    setCentralWidget(m_view);
    createMenu();
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::createMenu() {
    // Plain menus rather than a menu bar: the frame is never on screen, and a menu bar
    // loads the style's icons (and the picture readers behind them) before the wizard shows.
    // The actions belong to the frame too, so that its accelerators reach them.
    QMenu* file = addFrameMenu("文件(&F)");
    QAction* exit = file->addAction(QString::fromUtf8("退出(&X)"));
    connect(exit, &QAction::triggered, this, [this] { onCommand(commandExit); });

    QMenu* edit = addFrameMenu("编辑(&E)");
    struct EditCommand {
        const char* text;
        QList<QKeySequence> keys;
        std::function<void(QLineEdit*)> command;
    };
    const EditCommand commands[] = {
        {"撤消\tCtrl+Z(&U)",
         {QKeySequence("Ctrl+Z"), QKeySequence("Alt+Backspace")},
         [](QLineEdit* e) { e->undo(); }},
        {"剪切\tCtrl+X(&T)",
         {QKeySequence("Ctrl+X"), QKeySequence("Shift+Del")},
         [](QLineEdit* e) { e->cut(); }},
        {"复制\tCtrl+C(&C)",
         {QKeySequence("Ctrl+C"), QKeySequence("Ctrl+Ins")},
         [](QLineEdit* e) { e->copy(); }},
        {"粘贴\tCtrl+V(&P)",
         {QKeySequence("Ctrl+V"), QKeySequence("Shift+Ins")},
         [](QLineEdit* e) { e->paste(); }},
    };
    for (const EditCommand& command : commands) {
        QAction* action = edit->addAction(QString::fromUtf8(command.text));
        action->setShortcuts(command.keys);
        connect(action, &QAction::triggered, this, [command] { onFocusedEdit(command.command); });
        if (action == edit->actions().first())
            edit->addSeparator(); // between undo and the clipboard commands
    }

    QMenu* help = addFrameMenu("帮助(&H)");
    QAction* about = help->addAction(QString::fromUtf8("关于 ORBEN_Launcher(&A)..."));
    connect(about, &QAction::triggered, this, [this] { onCommand(commandAbout); });

    for (QMenu* menu : m_menus)
        addActions(menu->actions());
}

QMenu* CMainFrame::addFrameMenu(const char* title) {
    auto* menu = new QMenu(QString::fromUtf8(title), this);
    m_menus.push_back(menu);
    return menu;
}

void CMainFrame::onCommand(int command) {
    // The frame itself has no command of its own; everything is the view's.
    m_view->onCommand(command);
}

void CMainFrame::focusInEvent(QFocusEvent* event) {
    QMainWindow::focusInEvent(event);
    if (CLauncher_Dlg_Main* wizard = m_view->wizard())
        wizard->setFocus();
}

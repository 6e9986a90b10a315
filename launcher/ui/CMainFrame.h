#pragma once

#include <QMainWindow>

#include <functional>

class CLauncher_View;
class QMenu;

// The program's main frame. The player never sees it: it carries the menu and accelerators
// and owns the launcher view, which owns everything else.
class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    // Menu commands of the frame.
    static constexpr int commandAbout = 57664;
    static constexpr int commandExit = 57665;

    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    CLauncher_View* view() const { return m_view; }

    // Runs a menu command: the view first, the frame's own handlers second.
    void onCommand(int command);

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    void createMenu();
    QMenu* addFrameMenu(const char* title);

    CLauncher_View* m_view;
    QList<QMenu*> m_menus; // menu 128, in its order
};

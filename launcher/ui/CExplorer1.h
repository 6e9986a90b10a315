#pragma once

#include <QString>
#include <QWidget>

// The news browser. The web engine is heavy to start, so it lives in a module that is
// loaded only when the browser is first shown (or asked for explicitly); until then
// Navigate only remembers the address, which the engine loads once it exists.
class CExplorer1 : public QWidget {
    Q_OBJECT

public:
    explicit CExplorer1(QWidget* parent = nullptr);
    ~CExplorer1() override;

    void Navigate(const QString& url);
    // Silent: the pages' script dialogs and script errors are suppressed.
    void Silent(bool silent);

    // Loads the web engine now, if it has not been loaded yet. False when the browser module
    // is missing or broken; the news area then stays empty.
    bool createBrowser();
    bool hasBrowser() const { return m_view != nullptr; }
    // Lets the engine's page go while nobody can see it (the wizard in the tray), so that its
    // helper processes end; the next showing makes it again at the address asked for last.
    void releaseBrowser();
    // The address asked for last, and the one the engine shows or is loading.
    QString address() const { return m_url; }
    QString browserAddress() const;
    bool isSilent() const { return m_silent; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Module;
    Module* m_module = nullptr;
    QWidget* m_view = nullptr;
    QString m_url;
    bool m_silent = false;
};

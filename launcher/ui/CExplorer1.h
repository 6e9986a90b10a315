#pragma once

#include <QString>
#include <QWidget>

class QWebEngineView;

// The news browser. The web engine is heavy to start, so it is created only when the
// browser is first revealed (or asked for explicitly); until then Navigate only remembers
// the address, which the engine loads once it exists.
class CExplorer1 : public QWidget {
    Q_OBJECT

public:
    explicit CExplorer1(QWidget* parent = nullptr);
    ~CExplorer1() override;

    void Navigate(const QString& url);
    // Silent: the pages' script dialogs and script errors are suppressed.
    void Silent(bool silent);

    // Starts the web engine now, if it has not started yet.
    void createBrowser();
    bool hasBrowser() const { return m_view != nullptr; }
    QString address() const { return m_url; }
    bool isSilent() const { return m_silent; }
    QWebEngineView* view() const { return m_view; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWebEngineView* m_view = nullptr;
    QString m_url;
    bool m_silent = false;
};

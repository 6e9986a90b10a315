#pragma once

#include <QDialog>

#include <array>
#include <functional>
#include <string>

class QPlainTextEdit;

// The agreement shown before a login: the game's terms of use, then its rules of conduct.
// "我同意" on the first page shows the second; on the second it accepts. "我不同意", or
// closing, declines at either page.
class dlgLicense : public QDialog {
    Q_OBJECT

public:
    static constexpr int kTextCapacity = 10240;
    static constexpr int kSecondPageDelayMs = 100;

    // The GBK bytes of an embedded text by resource number; empty when missing.
    using PageLoader = std::function<std::string(int resource)>;

    // Pages of the game with this code; the default loader reads the launcher's own data.
    explicit dlgLicense(int gameCode, QWidget* parent = nullptr, PageLoader loader = {});

    // Modal; true when the player accepted on the second page. Under ORBEN_AUTO_ANSWER the
    // dialog is not shown and the answer decides.
    bool Ask();

    bool SecondPageShown() const { return m_secondPage; }
    QString PageText() const;

private:
    void agree();
    void loadPage(int resource);

    PageLoader m_loader;
    std::array<std::array<int, 2>, 10> m_pages{};
    int m_gameCode = 0;
    bool m_secondPage = false;
    QPlainTextEdit* m_text = nullptr;
};

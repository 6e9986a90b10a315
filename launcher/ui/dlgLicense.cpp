/*
 * Shows a two-page agreement in a frameless modal dialog and returns the player's choice. The
 * constructor builds the controls and loads the first page for the game code; agree() then either
 * swaps in the second page or accepts. Both pages pass through loadPage, which takes GBK bytes
 * from the loader, limits their length and converts them for the text control. Ask() is the entry
 * point and may answer without opening the dialog.
 */
#include "launcher/ui/dlgLicense.h"

#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "launcher/core/EmbeddedResources.h"
#include "launcher/ui/DialogFont.h"
#include "platform/Gbk.h"
#include "platform/MessageBox.h"
#include "platform/ui/DialogUnits.h"

namespace {

constexpr const char* kAgreementCaption = "用户协议";

// ReadResource is called twice: with a null buffer for the size, then to fill a buffer of that
// size. A missing resource or a second result that differs from the first gives an empty page.
std::string embeddedPage(int resource) {
    const long size = ReadResource(nullptr, resource);
    if (size <= 0)
        return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (ReadResource(bytes.data(), resource) != size)
        return {};
    return bytes;
}

} // namespace

dlgLicense::dlgLicense(int gameCode, QWidget* parent, PageLoader loader)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_loader(std::move(loader)),
      m_gameCode(gameCode) {
    if (!m_loader)
        m_loader = embeddedPage;
    setObjectName("licenseDialog");
    setAccessibleName(QString::fromUtf8(kAgreementCaption));
    setFont(dialogFont());
    // The units are computed from the dialog's font, so setFont has to come first or the whole
    // layout would be scaled to another font.
    const DialogUnits units(font());
    setFixedSize(units.x(302), units.y(240));
    // A thin border, as the template asks for a popup without a caption.
    setStyleSheet("dlgLicense { border: 1px solid #808080; }");

    auto* agree = new QPushButton(QString::fromUtf8("我同意"), this);
    agree->setObjectName("agreeButton");
    agree->setDefault(true);
    agree->setGeometry(units.rect(73, 219, 50, 14));
    connect(agree, &QPushButton::clicked, this, &dlgLicense::agree);

    auto* disagree = new QPushButton(QString::fromUtf8("我不同意"), this);
    disagree->setObjectName("disagreeButton");
    disagree->setGeometry(units.rect(184, 219, 50, 14));
    connect(disagree, &QPushButton::clicked, this, &QDialog::reject);

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName("licenseText");
    m_text->setAccessibleName(QString::fromUtf8(kAgreementCaption));
    m_text->setReadOnly(true);
    m_text->setGeometry(units.rect(7, 7, 288, 204));
    QPalette white = m_text->palette();
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Window, Qt::white);
    m_text->setPalette(white);

    // Pages for the game codes 1 and 2; other games have no texts.
    m_pages[0] = {kResourceTermsOfUse, kResourceRulesOfConduct};
    m_pages[1] = {kResourceTermsOfUse, kResourceRulesOfConduct};
    // Code 2 reads m_pages[1]. Codes 3 to 10 pass the range check but find zeros in the table, and
    // loadPage turns zero into an empty page.
    if (m_gameCode >= 1 && m_gameCode <= static_cast<int>(m_pages.size()))
        loadPage(m_pages[static_cast<std::size_t>(m_gameCode - 1)][0]);
    else
        loadPage(0);
}

void dlgLicense::loadPage(int resource) {
    std::string bytes = resource != 0 ? m_loader(resource) : std::string();
    // The page buffer holds 10240 bytes with its terminating zero.
    if (bytes.size() >= static_cast<std::size_t>(kTextCapacity))
        bytes.resize(kTextCapacity - 1);
    m_text->setPlainText(QString::fromUtf8(gbkToUtf8(bytes).c_str()));
}

QString dlgLicense::PageText() const {
    return m_text->toPlainText();
}

void dlgLicense::agree() {
    if (m_secondPage) {
        accept();
        return;
    }
    // Hiding the dialog itself would end its modal loop, so its face goes away instead.
    const QList<QWidget*> parts = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* part : parts)
        part->hide();
    const int second = m_gameCode >= 1 && m_gameCode <= static_cast<int>(m_pages.size())
                           ? m_pages[static_cast<std::size_t>(m_gameCode - 1)][1]
                           : 0;
    loadPage(second);
    // The short pause makes the change of page visible.
    QEventLoop pause;
    QTimer::singleShot(kSecondPageDelayMs, &pause, &QEventLoop::quit);
    pause.exec();
    // Set only after the pause, during which the buttons are hidden. The flag is not cleared
    // again, so one dialog object serves one asking.
    m_secondPage = true;
    for (QWidget* part : parts)
        part->show();
}

bool dlgLicense::Ask() {
    // With an automatic answer only Yes accepts; No and Cancel both decline.
    if (const auto answer = messageBoxAutoAnswer(kAgreementCaption, "我同意 / 我不同意",
                                                 MessageBoxButtons::YesNoCancel))
        return *answer == MessageBoxAnswer::Yes;
    return exec() == QDialog::Accepted;
}

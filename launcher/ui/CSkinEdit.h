#pragma once

#include <QColor>
#include <QLineEdit>
#include <QTimer>

// The wizard's edit with its own frame, and a guard for what it holds: it answers requests
// for its text (its own GetWindowText, the accessibility interface, input methods) only once
// after AllowTextRead, so that nothing outside the wizard's own read learns the password,
// not even its length.
class CSkinEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit CSkinEdit(QWidget* parent = nullptr);

    // The one-shot permission: the next request for the text gets it, later ones do not.
    void AllowTextRead() { m_textReadAllowed = true; }
    bool TextReadAllowed() const { return m_textReadAllowed; }
    // The text when a read is allowed (and the permission is used up), else empty.
    QString GetWindowText();

    // Drawing switches; all on by default.
    void SetDrawLeftBars(bool on);
    void SetDrawRightBar(bool on);
    void SetDrawRaisedFrame(bool on);

    bool Hot() const { return m_hot; }

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void readSystemColours();
    void checkHover();
    void drawFrame(bool hot);

    QColor m_highlight;
    QColor m_shadow;
    QColor m_darkShadow;
    QColor m_face;
    bool m_drawLeftBars = true;
    bool m_drawRightBar = true;
    bool m_drawRaisedFrame = true;
    bool m_leftButtonDown = false;
    bool m_hot = false;
    bool m_textReadAllowed = false;
    QTimer m_hoverTimer; // timer 1
};

#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>

// A button drawn entirely from four pictures (normal, pressed, focused, disabled), given by
// their resource ids. Moving the mouse onto it gives it the focus, so the focused picture
// doubles as its hover look.
class CBmpButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit CBmpButton(const QString& text, QWidget* parent = nullptr);

    // Ids of the pictures; 0 leaves that state without a picture of its own (it then shows the
    // normal one). The accessible name follows the normal picture's label.
    void LoadBitmaps(int normal, int pressed, int focused, int disabled);

    int normalBitmap() const { return m_normal; }
    bool mouseInside() const { return m_mouseInside; }
    // The picture id the button shows in its current state.
    int shownBitmap() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const QPixmap& pictureOf(int id);

    int m_normal = 0;
    int m_pressed = 0;
    int m_focused = 0;
    int m_disabled = 0;
    bool m_mouseInside = false;
    // The widget that had the focus before the mouse took it; it gets it back on leaving.
    QPointer<QWidget> m_focusBefore;
    int m_cachedId = -1;
    QPixmap m_cached;
};

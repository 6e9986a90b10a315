#pragma once

#include <QColor>
#include <QListWidget>
#include <QPixmap>

#include <array>

// The wizard's list: items drawn by the program, each optionally with an icon at its left
// or a coloured dot (the item's text then takes the dot's colour), under a frame of its own.
class CSkinListBox : public QListWidget {
    Q_OBJECT

public:
    // Only this many positions carry an icon or a dot; later items are plain text.
    static constexpr int decoratedItems = 64;

    explicit CSkinListBox(QWidget* parent = nullptr);

    void ResetContent();
    int AddString(const QString& text); // returns the new item's position
    void SetItemIcon(int position, const QPixmap& icon, int size);
    void SetItemColour(int position, const QColor& colour);

    // What the item at a position is drawn with; no icon and no dot beyond the decorated ones.
    QPixmap itemIcon(int position) const;
    bool hasDot(int position) const;
    QColor itemColour(int position) const;
    int itemHeight(int position) const;
    bool isHot() const { return m_hot; }

    // The rules for an item's text colour.
    static QColor textColour(bool hasColour, const QColor& colour, bool selected, bool enabled);

protected:
    bool event(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setHot(bool hot);
    void drawSkinFrame();
    int defaultItemHeight() const;

    struct Decoration {
        QPixmap icon;
        int size = 0;
        bool dot = false;
    };
    std::array<Decoration, decoratedItems> m_decorations;
    bool m_hot = false;
};

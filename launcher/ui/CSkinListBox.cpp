/*
 * Implements a list whose rows can carry a coloured dot or an icon, inside a rounded frame that
 * lights up under the pointer or with the focus. The list stores each row's look as item data,
 * which the delegate reads to size and paint it. Icons and dot flags of the leading rows are also
 * kept in m_decorations, indexed by position, and the query methods answer from there, so both
 * copies have to change together. The frame is painted separately, in the margin around the
 * viewport.
 */
#include "launcher/ui/CSkinListBox.h"

#include <QEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

const QColor selectedFill(255, 158, 0);
const QColor disabledText(150, 150, 150);
const QColor frameGrey(150, 150, 150);
constexpr int dotSize = 10;
constexpr int dotLeft = 5;
constexpr int dotTop = 3;
constexpr int dotTextIndent = 20;
constexpr int iconLeft = 3;
constexpr int iconTextGap = 5;
constexpr int plainTextIndent = 5;
// The frame the list draws around its items, inside its own rectangle.
constexpr int skinFrameWidth = 3;

// Keys of the item data passed from the list to its delegate. They start above Qt::UserRole to
// stay clear of Qt's own roles.
enum Role { IconRole = Qt::UserRole + 1, DotRole, HeightRole };

// Paints a row purely from its item data and the option's state, and keeps nothing between rows.
class SkinItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // A stored height of zero or none falls back to one text line plus 6, which covers rows not
    // added through AddString.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int height = index.data(HeightRole).toInt();
        return QSize(option.rect.width(), height > 0 ? height : option.fontMetrics.height() + 6);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The view uses one painter for its rows, so pen, brush and smoothing changes must not
        // leak into the next row.
        painter->save();
        // The row is moved down by 2 without changing its height, so neighbours still meet: rows
        // 20 high at 0 and 20 fill 2 to 21 and 22 to 41.
        QRect item = option.rect.adjusted(0, 2, -4, 2);
        const bool selected = option.state & QStyle::State_Selected;
        const bool enabled = option.state & QStyle::State_Enabled;
        painter->fillRect(item, selected ? selectedFill : QColor(Qt::white));
        painter->setPen(selectedFill);
        painter->drawLine(item.left(), item.bottom(), item.right(), item.bottom());
        painter->drawLine(item.left(), item.bottom() - 1, item.right(), item.bottom() - 1);
        if (option.state & QStyle::State_HasFocus) {
            painter->setPen(QPen(Qt::black, 1, Qt::DotLine));
            painter->setBrush(Qt::NoBrush);
            // drawRect reaches one pixel past the rectangle's right and bottom, so taking off 3
            // puts the lower dotted line just above the two separator lines.
            painter->drawRect(item.adjusted(0, 0, -1, -3));
        }

        const bool dot = index.data(DotRole).toBool();
        const QVariant colourData = index.data(Qt::ForegroundRole);
        const QColor colour = CSkinListBox::textColour(
            dot, dot ? colourData.value<QColor>() : QColor(), selected, enabled);
        int textLeft = item.left() + plainTextIndent;
        const QPixmap icon = index.data(IconRole).value<QPixmap>();
        // A dot wins over an icon: a row that has both shows only the dot, and its text starts at
        // the dot's indent.
        if (dot) {
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(colour);
            painter->drawEllipse(
                QRect(item.left() + dotLeft, item.top() + dotTop, dotSize, dotSize));
            textLeft = item.left() + dotTextIndent;
        } else if (!icon.isNull()) {
            painter->drawPixmap(item.left() + iconLeft, item.top(), icon);
            textLeft = item.left() + icon.width() + iconTextGap;
        }
        painter->setPen(colour);
        painter->setFont(option.font);
        const QRect textRect(textLeft, item.top(), item.right() - textLeft, item.height() - 2);
        painter->drawText(
            textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine | Qt::TextExpandTabs,
            index.data(Qt::DisplayRole).toString());
        painter->restore();
    }
};

} // namespace

CSkinListBox::CSkinListBox(QWidget* parent) : QListWidget(parent) {
    // The view does not take ownership of a delegate; the parent given here is what deletes it.
    setItemDelegate(new SkinItemDelegate(this));
    setFrameShape(QFrame::NoFrame);
    // Keeps the viewport off the outer 3 pixels, where drawSkinFrame paints; otherwise the rows
    // would cover the frame.
    setViewportMargins(skinFrameWidth, skinFrameWidth, skinFrameWidth, skinFrameWidth);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Icon rows may differ in height, and with uniform sizes Qt would apply one row's size to the
    // others.
    setUniformItemSizes(false);
    setAccessibleName(QString::fromUtf8("列表"));
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    setPalette(colours);
}

// Use this rather than clear() alone: decorations belong to positions, so old icons would be
// reported for new rows, as AddString resets only the dot flag.
void CSkinListBox::ResetContent() {
    clear();
    m_decorations.fill(Decoration());
}

// Appends the row and returns its position for the SetItem calls. Rows from position
// decoratedItems on are shown, but cannot get an icon or a dot.
int CSkinListBox::AddString(const QString& text) {
    auto* item = new QListWidgetItem(text, this);
    item->setData(HeightRole, defaultItemHeight());
    const int position = row(item);
    if (position < decoratedItems)
        m_decorations[static_cast<size_t>(position)].dot = false;
    return position;
}

// item() gives null for a negative or too large position, so the array index below is valid. The
// size becomes the row height; the icon itself is not scaled.
void CSkinListBox::SetItemIcon(int position, const QPixmap& icon, int size) {
    QListWidgetItem* entry = item(position);
    if (!entry || position >= decoratedItems)
        return;
    Decoration& decoration = m_decorations[static_cast<size_t>(position)];
    decoration.icon = icon;
    decoration.size = size;
    entry->setData(IconRole, icon);
    entry->setData(HeightRole, size);
}

void CSkinListBox::SetItemColour(int position, const QColor& colour) {
    QListWidgetItem* entry = item(position);
    if (!entry || position >= decoratedItems)
        return;
    // The flag and the two roles go together: hasDot answers from the flag, while the delegate
    // paints from the roles.
    m_decorations[static_cast<size_t>(position)].dot = true;
    entry->setData(DotRole, true);
    entry->setData(Qt::ForegroundRole, colour);
}

QPixmap CSkinListBox::itemIcon(int position) const {
    if (position < 0 || position >= decoratedItems || !item(position))
        return QPixmap();
    return m_decorations[static_cast<size_t>(position)].icon;
}

bool CSkinListBox::hasDot(int position) const {
    if (position < 0 || position >= decoratedItems || !item(position))
        return false;
    return m_decorations[static_cast<size_t>(position)].dot;
}

// An invalid QColor means that the row has no dot or does not exist.
QColor CSkinListBox::itemColour(int position) const {
    return hasDot(position) ? item(position)->data(Qt::ForegroundRole).value<QColor>() : QColor();
}

int CSkinListBox::itemHeight(int position) const {
    const QListWidgetItem* entry = item(position);
    return entry ? entry->data(HeightRole).toInt() : 0;
}

// Selection outranks the disabled state. A red row is red when enabled, grey when disabled, and
// black when selected, even if disabled too. A row without a colour is black unless it is disabled
// and not selected.
QColor CSkinListBox::textColour(bool hasColour, const QColor& colour, bool selected, bool enabled) {
    if (hasColour) {
        if (selected)
            return Qt::black;
        return enabled ? colour : disabledText;
    }
    return !enabled && !selected ? disabledText : QColor(Qt::black);
}

int CSkinListBox::defaultItemHeight() const {
    // The check mark of a menu plus four pixels, as tall as one line of the list's font.
    return fontMetrics().height() + 4;
}

// The scroll area passes its viewport's painting to paintEvent, so the frame is hooked in here.
// Drawing has to happen while the paint event is being handled, after the base class has done its
// part.
bool CSkinListBox::event(QEvent* event) {
    const bool handled = QListWidget::event(event);
    // The list's own paint event (not its viewport's) paints the margin around the items.
    if (event->type() == QEvent::Paint)
        drawSkinFrame();
    return handled;
}

void CSkinListBox::drawSkinFrame() {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The pen is 6 wide and centred on the widget's edge, so its outer half is clipped and the
    // inner 3 pixels fill the margin. No brush is set, so the inside stays untouched.
    painter.setPen(
        QPen(isEnabled() ? QColor(Qt::white) : QColor(240, 240, 240), skinFrameWidth * 2));
    painter.drawRect(QRectF(rect()));
    painter.setPen(m_hot && isEnabled() ? QColor(255, 158, 0) : frameGrey);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(outer, 4, 4);
}

void CSkinListBox::enterEvent(QEnterEvent* event) {
    QListWidget::enterEvent(event);
    setHot(true);
}

void CSkinListBox::leaveEvent(QEvent* event) {
    QListWidget::leaveEvent(event);
    // The frame stays lit while the pointer or the focus remains, so losing one checks the other:
    // a focused list keeps its colour when the mouse leaves.
    setHot(hasFocus());
}

void CSkinListBox::focusInEvent(QFocusEvent* event) {
    QListWidget::focusInEvent(event);
    setHot(true);
}

void CSkinListBox::focusOutEvent(QFocusEvent* event) {
    QListWidget::focusOutEvent(event);
    setHot(underMouse());
}

void CSkinListBox::setHot(bool hot) {
    if (hot == m_hot)
        return;
    m_hot = hot;
    // The frame lies on the list's own surface and the rows do not depend on m_hot, so repainting
    // the list itself is enough.
    update();
}

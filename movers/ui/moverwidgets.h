#pragma once

#include <QFont>
// Widget helpers of the movers that other feature pages use too: the two text
// delegates of the result trees, and the progress ring of the working dialogs,
// which lives in kit/ui/progressring.h (the clean dialogs draw it too) and is
// included here. (The overlay dialog frame is createOverlayDialog in
// kit/ui/overlaydialog.h.)

#include "kit/ui/progressring.h"

#include <QColor>
#include <QStyledItemDelegate>

// The common first step of the movers' cell painters: the item without its
// text and focus frame (background, selection, check box, icon).
class MoverCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Paints the item without its text and returns the text; out receives the
    // option as initialised for the index (text emptied).
    QString paintItemWithoutText(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                                 QStyleOptionViewItem* out) const;
};

// Paints an item without its text, then the text elided at the right,
// vertically centred, in its own pixel size and colour. Shared by the two
// delegates below.
class MoverTextDelegate : public MoverCellDelegate {
public:
    MoverTextDelegate(int pixelSize, const QColor& colour, int leftShift, QObject* parent);
    ~MoverTextDelegate() override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int m_pixelSize;
    QColor m_colour;
    int m_leftShift;
};

// Name columns: 14 px #333333, moved 4 px right. The program mover's name
// column delegate SoftwareTextDelegate is this class.
class TypeTextDelegate : public MoverTextDelegate {
public:
    explicit TypeTextDelegate(QObject* parent = nullptr);
    ~TypeTextDelegate() override;
};
using SoftwareTextDelegate = TypeTextDelegate;

// Path columns: 12 px #999999.
class PathTextDelegate : public MoverTextDelegate {
public:
    explicit PathTextDelegate(QObject* parent = nullptr);
    ~PathTextDelegate() override;
};

// The size column of the mover trees: the item drawn without its text, then
// the text on a 56 x 18 badge that ends at the cell's centre line, white bold
// 10 px on orange (#FB560A), grey (#D8D8D8) when the size (Qt::UserRole of the
// index, qint64) is 0 or less.
class SizeBadgeDelegate : public MoverCellDelegate {
public:
    explicit SizeBadgeDelegate(QObject* parent = nullptr);
    ~SizeBadgeDelegate() override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The action column of the mover trees: the text centred in the cell, green
// (#35B15E) in its pixel size; red (#FF5A5F) on a row whose movedColumn cell
// holds true at Qt::UserRole + 1 (no red when movedColumn is negative).
class ActionTextDelegate : public MoverCellDelegate {
public:
    ActionTextDelegate(int pixelSize, int movedColumn, QObject* parent = nullptr);
    ~ActionTextDelegate() override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int m_pixelSize;
    int m_movedColumn;
};

// The width of a size badge (10 px bold text): room for the longest figure a
// badge shows, "9999.99MB", with 6 px either side; never below 56.
int sizeBadgeWidth(const QFont& base);

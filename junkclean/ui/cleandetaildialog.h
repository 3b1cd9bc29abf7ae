#pragma once
// The detail dialog of a software card: one row per sub-item and, under an
// expandable row, one line per folder (child), each with a box; the user
// chooses what of the item is cleaned. The dialog works on its own copy of
// the item; the run page applies the choice to the item it finds again by
// name and source once the dialog has been closed with its close button
// (Escape leaves everything as it was).

#include "junkclean/ccleanscanresult.h"

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QVector>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;

// A dialog the user moves by its top band (presses at most 40 pixels below
// its top edge).
class DraggableDetailDialog : public QDialog {
public:
    explicit DraggableDetailDialog(QWidget* parent = nullptr);
    ~DraggableDetailDialog() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    bool dragging = false;
    QPoint dragOffset;
};

struct DetailChildRow {
    QString name;          // a folder path
    QStringList paths;
    qint64 size = 0;
    bool checked = false;
    QPointer<QCheckBox> checkBox;
    QPointer<QWidget> sizeCell;
    QPointer<QWidget> viewCell;
    QPointer<QWidget> spacer;
};

struct DetailRow {
    QString name;
    QStringList paths;
    qint64 size = 0;
    bool checked = false;
    QVector<DetailChildRow> children;
    QPointer<QCheckBox> checkBox;
    QPointer<QLabel> sizeLabel;
    QPointer<QLabel> actionLabel;
    QPointer<QPushButton> expandButton;
    QPointer<QWidget> childrenContainer;
    bool expanded = false;
};

qint64 detailRowSelectedBytes(const DetailRow& row);
qint64 detailSelectedBytes(const QVector<DetailRow>& rows);
Qt::CheckState detailRowCheckState(const DetailRow& row);
// The comparison key of a path: "/" separators, cleaned, lower case.
QString detailPathKey(const QString& path);

class CCleanDetailDialog : public DraggableDetailDialog {
    Q_OBJECT
public:
    CCleanDetailDialog(const CCleanItem& item, QWidget* parent = nullptr);
    ~CCleanDetailDialog() override;

    // Writes the choice into an item (the one the dialog was opened on, found
    // again): its selected paths and checked flags and those of its sub-items
    // and children, matched by position.
    void applyTo(CCleanItem* target) const;

    const QVector<DetailRow>& rows() const { return m_rows; }
    QLabel* summaryLabel() const { return m_summary; }

private:
    void buildRow(int index, QWidget* content);
    void refreshRow(int index);
    void refreshSummary();
    void onRowCheckChanged(int index, int state);
    void onChildCheckChanged(int index, int child, int state);
    void toggleRow(int index);
    void updateExpandIcon(int index);
    void applyColumnWidths();

    QVector<DetailRow> m_rows;
    qint64 m_itemSize = 0;
    bool m_restored = false;   // the item came from the cache: no paths, only flags
    QLabel* m_summary = nullptr;
    QScrollArea* m_scroll = nullptr;
};

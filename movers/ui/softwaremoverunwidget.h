#pragma once
// The program mover's result page: the movable programs as rows of a tree
// (icon and name, folder, size badge, action), a summary line, the system
// drive's figures, the target folder with its "选择位置" button, the size
// order and the refresh button. It keeps the list, the order and the target;
// SoftwareMoveWidget does the work. Rows are built 12 at a time from a 0 ms
// timer, so a long list never blocks the window; each row shows the
// placeholder icon until the program's own, read off the window thread,
// arrives.

#include "movers/softwaremoveitem.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class SoftwareMoveRunWidget : public QWidget {
    Q_OBJECT
public:
    explicit SoftwareMoveRunWidget(QWidget* parent = nullptr);
    ~SoftwareMoveRunWidget() override;

    // Scanning state with an empty list.
    void startScanning();
    // A snapshot of the running scan; ignored unless scanning.
    void updateScanProgress(const SoftwareMoveScanProgress& progress);
    // Leaves the scanning state and shows the list, largest first.
    void setItems(const QList<SoftwareMoveItem>& items);
    // The row's program; an empty one outside the list.
    SoftwareMoveItem itemAt(int index) const;
    QString targetPath() const { return m_targetPath; }
    // Trimmed, "/" separators, cleaned.
    void setTargetPath(const QString& path);

    // The histories could not be read (text for the user), or again can
    // (empty): no row offers a move or a restore.
    void setHistoryError(const QString& text);
    QString historyError() const { return m_historyError; }

    // For tests and the gallery.
    bool isScanning() const { return m_scanning; }
    bool isFilling() const { return m_filling; }
    QList<SoftwareMoveItem> items() const { return m_itemList; }
    QTreeWidget* tree() const { return m_tree; }
    QString summaryText() const;
    QString targetText() const;
    QString sizeSortText() const;

signals:
    void reScanClicked();
    void selectTargetPathClicked();
    void moveItemClicked(int row);

private slots:
    void onSelectPathClicked();
    void onTreeItemClicked(QTreeWidgetItem* item, int column);
    void onSizeSortClicked();
    void buildNextItemBatch();

private:
    static QString actionText(const SoftwareMoveItem& item);
    void buildUi();
    void applyMoveButtonStyle(bool busy);
    void sortByCurrentOrder();
    void rebuildRows();
    void finishFill();
    // Reads the row's icon on the icon readers (once per key).
    void requestIcon(const SoftwareMoveItem& item, const QString& key);
    void refreshSummary();
    void showSummary(int count, qint64 total);

    QLabel* m_summaryLabel = nullptr;
    QLabel* m_diskLabel = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_moveButton = nullptr;
    QLabel* m_historyErrorLabel = nullptr;
    QString m_historyError;
    QTreeWidget* m_tree = nullptr;
    QPushButton* m_sizeSortButton = nullptr;
    QLabel* m_targetPathLabel = nullptr;
    QPushButton* m_selectPathButton = nullptr;
    bool m_scanning = false;
    QString m_targetPath;
    QList<SoftwareMoveItem> m_itemList;
    bool m_sortDescending = true;
    QList<SoftwareMoveItem> m_fillList;
    QTimer* m_fillTimer = nullptr;
    int m_nextRow = 0;
    bool m_filling = false;
    QHash<QString, QIcon> m_icons;
    QSet<QString> m_iconsAsked;
};

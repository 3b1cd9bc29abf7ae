#pragma once
// The folder mover's two pages: the landing page and the result page with the
// five standard folders as rows (check box, icon and name; location; size
// badge; "迁移" or "还原"), the summary, the target folder and "一键迁移". The
// result page does no file work: it keeps the rows and the selection and
// tells DirMoveWidget what the user asked for.

#include "kit/ui/basehomewidget.h"
#include "movers/dirmoverecords.h"
#include "movers/ui/moverrunpage.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class DirMoveHomeWidget : public BaseHomeWidget {
    Q_OBJECT
public:
    explicit DirMoveHomeWidget(QWidget* parent = nullptr);
    ~DirMoveHomeWidget() override;
};

class DirMoveRunWidget : public MoverRunPage {
    Q_OBJECT
public:
    // Item data of the rows (Qt::UserRole = U): column 0 U the key; column 1
    // U + 2 the standard folder; column 2 U the shown size, U + 1 the moved
    // flag, U + 3 the scanned size.
    static constexpr int kKeyRole = Qt::UserRole;
    static constexpr int kShownSizeRole = Qt::UserRole;
    static constexpr int kMovedRole = Qt::UserRole + 1;
    static constexpr int kSourceRole = Qt::UserRole + 2;
    static constexpr int kScannedSizeRole = Qt::UserRole + 3;

    explicit DirMoveRunWidget(QWidget* parent = nullptr);
    ~DirMoveRunWidget() override;

    void startScanning(const QList<DirMoveEntry>& entries);
    void updateScanProgress(const DirMoveScanProgress& progress);
    void setEntries(const QList<DirMoveEntry>& entries);
    QList<DirMoveEntry> selectedEntries() const;
    QList<DirMoveEntry> entries() const;
    qint64 sizeForKey(const QString& key) const;
    void setItemMoved(const QString& key, bool moved);

    QTreeWidget* tree() const { return m_tree; }
    // The row of a key; null when none has it.
    QTreeWidgetItem* rowForKey(const QString& key) const;

signals:
    void moveItemClicked(QString itemKey);

public slots:
    void onSelectAllToggled(bool checked);
    void onTreeItemChanged(QTreeWidgetItem* item, int column);
    void onTreeItemClicked(QTreeWidgetItem* item, int column);

protected:
    bool hasCheckedRows() const override;
    // Without the histories no row offers a move or a restore.
    void historyErrorChanged() override;

private:
    void buildUi();
    void applyMoveButtonStyle(bool busy);
    void rebuildRows();
    void refreshSummary();
    void syncSelectAllState();

    QTreeWidget* m_tree = nullptr;
    bool m_updatingChecks = false;
    QList<DirMoveEntry> m_entryList;
};

// The icon of a folder row by its key (download, picture, video, music,
// favorites pictures); the style's folder icon for any other key.
QIcon dirMoveItemIcon(const QString& key, QWidget* widget);
// "C盘(系统盘)共…，可用…，迁移目录不影响系统正常使用".
QString dirMoveDiskSummaryText();
// "发现%1项可优化，可释放<span style=\"color:#FF6767;\">%2</span>".
QString dirMoveSummaryText(int count, qint64 bytes);

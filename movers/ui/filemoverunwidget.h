#pragma once
// The large-file mover's two pages: the landing page and the result page with
// the six categories of the scan, each a header row (check box, picture,
// name, size badge, arrow) over its files once expanded, the summary and
// selection lines, the target folder, "搬家记录" and "一键搬家". The result page
// moves nothing itself: it keeps the categories and the check marks and tells
// FileMoveWidget what the user asked for.
//
// The rows are built when the categories are replaced, removed files leave,
// or a category opens; a check mark, a category's box or select-all only
// change the boxes and texts in place, so thousands of files stay quick.

#include "kit/ui/basehomewidget.h"
#include "movers/largefilescan.h"
#include "movers/ui/moverrunpage.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// A category's header row: a release of the left button runs clickHandler
// from the event loop, after the row's own handling has returned.
class ClickableHeaderRow : public QWidget {
    Q_OBJECT
public:
    explicit ClickableHeaderRow(QWidget* parent = nullptr);
    ~ClickableHeaderRow() override;

    std::function<void()> clickHandler;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class FileMoveHomeWidget : public BaseHomeWidget {
    Q_OBJECT
public:
    explicit FileMoveHomeWidget(QWidget* parent = nullptr);
    ~FileMoveHomeWidget() override;
};

class FileMoveRunWidget : public MoverRunPage {
    Q_OBJECT
public:
    explicit FileMoveRunWidget(QWidget* parent = nullptr);
    ~FileMoveRunWidget() override;

    void startScanning(const QList<LargeFileRule>& rules);
    void updateScanProgress(const LargeFileScanProgress& progress);
    void setScanResult(const QList<FileMoveGroup>& groups);
    // Files whose path matches (ignoring separators' form and letter case)
    // leave their categories; the categories stay, with new totals.
    void removeMovedFiles(const QStringList& paths);
    QList<FileMoveGroup> groups() const;
    QStringList checkedFilePaths() const;

    // Check marks: every file of a category, or one file (the boxes follow,
    // and so do the other listings of a file listed more than once).
    void setGroupChecked(int group, bool checked);
    void setFileChecked(int group, int file, bool checked);
    void toggleGroupExpanded(int group);
    Qt::CheckState groupCheckState(const FileMoveGroup& group) const;

    bool isExpanded(int group) const { return m_expandedGroups.contains(group); }
    QPushButton* historyButton() const { return m_historyButton; }
    QLabel* selectionLabel() const { return m_selectionLabel; }
    QScrollArea* listArea() const { return m_listArea; }
    // The widgets of a category and of its shown files (null outside).
    ClickableHeaderRow* headerRow(int group) const;
    QCheckBox* groupBox(int group) const;
    QLabel* groupBadge(int group) const;
    QPushButton* expandButton(int group) const;
    // A file's row; it checks and unchecks like a check box.
    QAbstractButton* fileBox(int group, int file) const;
    // How many times the whole list was built (tests).
    int rebuildCount() const { return m_rebuildCount; }

signals:
    void historyClicked();

public slots:
    void onSelectAllToggled(bool checked);

protected:
    bool hasCheckedRows() const override;

private:
    struct CategoryView {
        QFrame* frame = nullptr;
        ClickableHeaderRow* header = nullptr;
        QCheckBox* box = nullptr;
        QLabel* name = nullptr;
        QLabel* badge = nullptr;
        QPushButton* expand = nullptr;
        QWidget* files = nullptr;        // the file rows, while expanded
        QList<QAbstractButton*> fileBoxes;
    };

    void buildUi();
    void rebuildRows();
    void buildCategory(int group);
    void buildFileRows(int group);
    void dropFileRows(int group);
    void updateCategoryHeader(int group);
    void updateCheckBoxes(int group);
    void refreshSummary();
    void syncSelectAllState();
    void uncheckSelectAllQuietly();
    bool isExpandable(int group) const;
    void checkOtherListings(int group, int file, bool checked, QSet<int>* touchedGroups);

    QLabel* m_selectionLabel = nullptr;
    QScrollArea* m_listArea = nullptr;
    QWidget* m_listBody = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QPushButton* m_historyButton = nullptr;
    bool m_syncingSelectAll = false;
    QList<FileMoveGroup> m_categories;
    QSet<int> m_expandedGroups;
    QList<CategoryView> m_views;
    // The listings of each file listed more than once (two categories, or
    // two nested roots of one), by path key: a check mark follows the file.
    QHash<QString, QVector<QPair<int, int>>> m_sharedListings;
    int m_rebuildCount = 0;
};

// The picture of a category: WeChat's for names with "微信", the system's
// archive icon for names with "压缩", else the folder icon.
QIcon largeFileCategoryIcon(const QString& name, QWidget* widget);
// The style of a size badge: grey when empty, red on file rows, orange on
// category rows.
QString sizeBadgeStyle(bool empty, bool fileRow);
// "您已选择 N 个大文件，可释放 X 磁盘大小" as rich text.
QString selectionSummaryText(int count, const QString& sizeText);

#pragma once
// The duplicate finder's result page: the groups by category tab, sorted by
// size or date, as a list of group widgets built lazily two at a time while
// the user scrolls; the found and selected totals in the header; the clean
// button (a spinner while a scan runs); the selected paths for a clean; and
// pruning of deleted files.
//
// The user's check marks are kept per path for as long as the page shows the
// same result: a prune, a tab or a sort rebuilds the list with them; a new
// result (setGroups) starts from the defaults again.

#include "dupes/refilegroup.h"

#include <QHash>
#include <QList>
#include <QPushButton>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class ReFileGroupWidget;

class ReFileTabButton : public QPushButton {
    Q_OBJECT
public:
    ReFileTabButton(const QString& key, const QString& label, QWidget* parent = nullptr);
    ~ReFileTabButton() override;

    void setTexts(const QString& label, const QString& sizeText);
    void updateWidth();
    QString label() const { return m_label; }
    QString sizeText() const { return m_sizeText; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    QString m_sizeText;
};

class ReFileRunWidget : public QWidget {
    Q_OBJECT
public:
    explicit ReFileRunWidget(QWidget* parent = nullptr);
    ~ReFileRunWidget() override;

    void resetForScan();
    void setGroups(const QList<ReFileGroup>& groups);
    void setPartialGroups(const QList<ReFileGroup>& groups);
    QList<ReFileGroup> groups() const { return m_allGroups; }
    QStringList selectedFilePaths() const;
    void removeFiles(const QSet<QString>& paths);
    // The scan's current file; not shown.
    void setScanPath(const QString& path) { m_scanPath = path; }

    // State for the page, its tests and pictures.
    bool isScanning() const { return m_scanning; }
    QString currentTab() const { return m_currentTab; }
    QList<ReFileGroup> visibleGroupList() const { return m_visibleGroups; }
    QList<ReFileGroupWidget*> builtWidgets() const { return m_built; }
    bool isBuilding() const { return m_building; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    QPushButton* cleanButton() const { return m_cleanButton; }
    QPushButton* refreshButton() const { return m_refreshButton; }
    QPushButton* dateSortButton() const { return m_dateSort; }
    QPushButton* sizeSortButton() const { return m_sizeSort; }
    QScrollArea* scrollArea() const { return m_scroll; }
    ReFileTabButton* tabButton(const QString& key) const;
    // Selected count and bytes over the visible groups, as the header shows.
    int selectedCount() const;
    qint64 selectedBytes() const;

    // The tab keys and labels, in order ("all" first).
    static QList<QPair<QString, QString>> tabs();

signals:
    void reScanClicked();
    void cleanNowClicked();
    // A file was deleted from its row; the groups no longer hold it.
    void singleFileDeleted(QString path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void onGroupSelectionChanged();
    void onTabClicked();
    void onDateSortClicked();
    void onSizeSortClicked();
    void buildNextGroupBatch();
    void onGroupScrollValueChanged(int value);

private:
    void buildUi();
    void applyCleanButtonStyle(bool scanning);
    void applyGroups(const QList<ReFileGroup>& groups, bool scanning);
    void updateTabs();
    void updateSortTexts();
    QList<ReFileGroup> visibleGroups() const;
    void rebuildGroupList();
    void maybeBuildMore();
    void finishBuilding();
    void refreshSummary();
    void clearListWidgets();
    void onCleanButtonClicked();
    // A group without a widget: every file but the newest, then the user's
    // own marks.
    QStringList unbuiltSelection(const ReFileGroup& group) const;
    void onRowFileDeleted(const QString& path);
    void setSubtitle(const QString& text);

    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_cleanButton = nullptr;
    QButtonGroup* m_tabGroup = nullptr;
    QList<ReFileTabButton*> m_tabButtons;
    QPushButton* m_dateSort = nullptr;
    QPushButton* m_sizeSort = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_listContainer = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QTimer* m_batchTimer = nullptr;

    QString m_currentTab = QStringLiteral("all");
    int m_sortMode = 1;   // 0 by date, 1 by size
    bool m_dateDescending = true;
    bool m_sizeDescending = true;
    QList<ReFileGroupWidget*> m_built;
    bool m_scanning = false;
    QList<ReFileGroup> m_allGroups;
    QList<ReFileGroup> m_visibleGroups;
    int m_builtCount = 0;
    bool m_building = false;
    QHash<QString, bool> m_checkStates;   // the user's marks, by path
    QString m_scanPath;
    QString m_subtitleText;
};

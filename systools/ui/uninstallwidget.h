#pragma once
// The uninstall manager ("卸载应用", navigation row 9): a landing page and a
// run page that lists the installed programs in two tabs ("常规软件",
// "系统应用"), sorted by install date or size, each row with its "卸载"
// action. The action starts the program's own uninstaller, then watches its
// process and rescans the list silently once it has ended, so a removed
// program leaves the list (and the program mover's cached list). When no
// uninstaller can be started, the program's
// folder is removed instead, but only after the user agreed and never a
// system folder or one that holds another program.
//
// The scan runs on its own thread and is stopped by its interruption request
// only; everything else runs on the GUI thread, except a folder removal,
// which runs on a thread of its own.

#include "kit/ui/basehomewidget.h"
#include "systools/installedapp.h"
#include "systools/uninstallactions.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QButtonGroup;
class QLabel;
class QPushButton;
class QStackedWidget;
class QThread;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class UninstallHomeWidget : public BaseHomeWidget {
    Q_OBJECT
public:
    explicit UninstallHomeWidget(QWidget* parent = nullptr);
};

class UninstallRunWidget : public QWidget {
    Q_OBJECT
public:
    // The data roles of column 0 that tie a row to its record.
    enum Role { NameRole = Qt::UserRole, PathRole, PackagePathRole, ProductCodeRole, IconKeyRole };
    static constexpr int kBatchSize = 20;
    static constexpr int kWatchIntervalMs = 1500;
    static constexpr int kWatchTickLimit = 40;

    // Starts loading or scanning at once.
    explicit UninstallRunWidget(QWidget* parent = nullptr);
    ~UninstallRunWidget() override;

    // A fresh cached list is shown once read (off the GUI thread); otherwise a scan starts, visible
    // (the list grows while it runs) or, with keepList, silent (the shown
    // list stays until it ends). Nothing while a scan runs.
    void startAppScan(bool keepList);
    // Asks the scan to stop and waits briefly; a scan that has not yet
    // reached its next check ends by itself and is ignored. Never terminates
    // a thread.
    void stopScanThread();

    void rebuildList();
    // Adds a row for every record of the current tab from index from on that
    // has none yet, below the rows shown (a batch still filling ends here).
    void appendMissingRows(int from);
    void updateHeaderTexts();
    void updateTabCounts();
    void ensureValidTab();
    void updateActionButton();
    // The records of the current tab in the current order.
    QList<InstalledApp> visibleApps() const;

    // The row of a record, or -1.
    int findRowFor(const InstalledApp& app) const;
    void removeRowFor(const InstalledApp& app);
    bool containsApp(const InstalledApp& app) const;
    void removeAppFromPage(const InstalledApp& app);
    // The page's record of a row (by its data roles); an empty record when
    // the row matches none of the current tab.
    InstalledApp recordForItem(QTreeWidgetItem* item) const;
    // Watches a started uninstaller (pid 0: none to wait for) and rescans
    // when it has ended; without started or record, rescans at once.
    void beginPostActionWatch(const InstalledApp* record, bool started, qint64 pid);

    // A scan runs, or the cache read that may spare it is under way.
    bool isScanning() const { return m_scanning || m_loadingCache; }
    bool keepsList() const { return m_keepList; }
    bool isWatching() const { return m_watching; }
    int watchTicks() const { return m_watchTicks; }
    qint64 watchedProcessId() const { return m_watchedPid; }
    InstalledApp watchedRecord() const { return m_watchedRecord; }
    bool isRemovingFolder() const { return m_folderThread != nullptr; }
    QList<InstalledApp> records() const { return m_records; }
    int currentCategory() const { return m_currentCategory; }
    int sortMode() const { return m_sortMode; }

    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* subtitleLabel() const { return m_subtitleLabel; }
    QPushButton* refreshButton() const { return m_refreshButton; }
    QPushButton* actionButton() const { return m_actionButton; }
    QPushButton* dateHeaderButton() const { return m_dateHeaderButton; }
    QPushButton* sizeHeaderButton() const { return m_sizeHeaderButton; }
    // The tab button of a category (0, 2 or 3), or null.
    QPushButton* tabButton(int category) const;
    QTreeWidget* tree() const { return m_tree; }
    QTimer* watchTimer() const { return m_watchTimer; }

signals:
    void reScanClicked();
    void cleanNowClicked();

public slots:
    void onRescanClicked();
    void onCleanNowClicked();
    void onTabClicked();
    void onTreeItemClicked(QTreeWidgetItem* item, int column);
    void onDateSortClicked();
    void onSizeSortClicked();
    void flushScanProgress();
    void onPostActionRefreshTimeout();

private:
    void runAppScan(bool keepList);
    void buildUi();
    void clearList();
    void fillNextBatch();
    void stopBatchFill();
    void addAppRow(const InstalledApp& app);
    // Reads the program's icon in the background; its rows get it then.
    void requestAppIcon(const InstalledApp& app, const QString& key);
    void checkCurrentTab();
    bool categoryHasItems(int category) const;
    void onScanThreadFinished(QThread* thread);
    void endWatch();
    void runRowAction(const InstalledApp& app);
    void onFolderCheckFinished();
    struct FolderRemoval;
    // Runs work for the folder job on a thread of its own; done follows on
    // this thread, unless the page is gone.
    void startFolderThread(const std::shared_ptr<FolderRemoval>& job, const std::function<void()>& work,
                           void (UninstallRunWidget::*done)());
    void startFolderRemoval(const InstalledApp& app, const ProgramFolderCheck& check);
    void onFolderRemovalFinished();
    void showFailure(const QString& text);
    void waitForThreads(int msecs);

    QLabel* m_titleLabel = nullptr;
    QLabel* m_subtitleLabel = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_actionButton = nullptr;
    QPushButton* m_regularTab = nullptr;
    QPushButton* m_systemTab = nullptr;
    QPushButton* m_packageTab = nullptr;
    QButtonGroup* m_tabGroup = nullptr;
    QTreeWidget* m_tree = nullptr;
    QPushButton* m_dateHeaderButton = nullptr;
    QPushButton* m_sizeHeaderButton = nullptr;

    QList<InstalledApp> m_records;
    bool m_updating = false;
    int m_currentCategory = 0;
    int m_sortMode = 0;
    QPointer<QThread> m_scanThread;
    QList<QPointer<QThread>> m_leftThreads;   // stopped scans still on their way out
    bool m_scanning = false;
    bool m_loadingCache = false;
    quint64 m_loadGeneration = 0;
    bool m_keepList = false;
    QTimer* m_batchTimer = nullptr;
    QTimer* m_progressTimer = nullptr;
    QTimer* m_watchTimer = nullptr;
    QList<InstalledApp> m_pendingRows;
    QSet<QString> m_iconsAsked;   // icon keys read or being read for this page
    int m_filled = 0;
    bool m_batchActive = false;
    int m_lastSeenCount = -1;

    bool m_watching = false;
    int m_watchTicks = 0;
    InstalledApp m_watchedRecord;
    qint64 m_watchedPid = 0;
    bool m_rescanStarted = false;

    // A folder check or removal in flight.
    struct FolderRemoval {
        InstalledApp app;
        QString launchError;   // why no uninstaller could be started
        ProgramFolderCheck check;
        std::atomic_bool stop{false};
        bool ok = false;
        QString error;
    };
    QThread* m_folderThread = nullptr;
    std::shared_ptr<FolderRemoval> m_folderRemoval;
};

class UninstallWidget : public QWidget {
    Q_OBJECT
public:
    explicit UninstallWidget(QWidget* parent = nullptr);
    ~UninstallWidget() override;

    // The main window's start-up hook: only brings the program list forward
    // (the list started loading when the page was built).
    void preScan();
    // The main window's stop hook.
    void stopScan();
    // The main window's quit waits while this holds: a program's folder is
    // being removed.
    bool isBusy() const;

    QStackedWidget* stack() const { return m_stack; }
    UninstallHomeWidget* homePage() const { return m_homePage; }
    UninstallRunWidget* runPage() const { return m_runPage; }

signals:
    void reScanClicked();
    void cleanNowClicked();

public slots:
    void startScan();
    void onReScanClicked();
    void onCleanNowClicked();

private:
    QStackedWidget* m_stack = nullptr;
    UninstallHomeWidget* m_homePage = nullptr;
    UninstallRunWidget* m_runPage = nullptr;
};

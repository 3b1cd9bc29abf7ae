#pragma once
// MainWindow: the one top-level window of Kestrune. A frameless 900 x 600
// window with a left column (logo, ten navigation rows with badges, the
// customer-service button) and a right column (the title bar over the page
// stack). Pages are created through the page factory (pagefactory.h) when
// first needed; a start-up queue creates the pages of rows 2 to 9 and calls
// their pre-scan hooks 120 ms apart; a 200 ms timer refreshes the badges from
// the data manager's caches and opens the rows once the figures are stable.
//
// Towards the outside: the hand-over message "tip-nid=<row>" of the tray
// program and the installer, the start-up data of the server (user name,
// customer-service button, automatic update), and quitting, which never ends
// the program while a page cleans, deletes or moves files.

#include <QHash>
#include <QList>
#include <QPixmap>
#include <QMainWindow>
#include <QStringList>
#include <QVector>

#include <functional>

class AppTitleBarWidget;
class HomePage;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTimer;
struct MainInfo;

namespace kplat {
class CopyDataReceiver;
}

struct MainWindowOptions {
    // The start-up work: pre-scan queue, start-up data request, badge timer
    // and the hand-over receiver. Off for pictures of the window.
    bool startBackgroundWork = true;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr, const MainWindowOptions& options = MainWindowOptions());
    ~MainWindow() override;

    // The page of a row, created on first use; null outside 0 to 9.
    QWidget* pageForRow(int row);
    // The page of a row if it exists, without creating it.
    QWidget* existingPage(int row) const;
    // Shows a given widget as the page of a row (pictures of feature pages).
    void setPageForRow(int row, QWidget* page);

    void selectRow(int row);
    int currentRow() const;
    void setNavigationLocked(bool locked);
    bool isRowEnabled(int row) const;
    void releaseNavigationWhenStable(const QStringList& texts, bool anyCached);
    bool isReleasePending() const { return m_releasePending; }

    void startPreScanQueue();
    void runNextPreScan();
    void startPageScan(int row);

    void setMenuBadge(int row, const QString& text);
    // The badge text shown on a row; empty when hidden.
    QString menuBadge(int row) const;

    // The hand-over: the text of a WM_COPYDATA message ("tip-nid=3"); 1 when
    // it was accepted (the row is then selected and the window raised).
    int handleCopyData(const QString& text);
    void navigateFromTip(int row);

    void startMainInfoRequest();
    void onMainInfoUpdated();
    void openCustomerService();
    void quitApplication(bool homeScanRunning);
    bool isQuitting() const { return m_quitting; }
    // True while a page cleans, deletes or moves files.
    bool isPageWorkRunning() const;
    bool isFinishingWork() const { return m_finishingLabel != nullptr; }

    void minimizeWindow();
    void showPersonalCenter();

    HomePage* homePage() const { return m_homePage; }
    AppTitleBarWidget* titleBar() const { return m_titleBar; }
    QListWidget* navigationList() const { return m_navList; }
    QStackedWidget* pageStack() const { return m_stack; }
    QPushButton* customerServiceButton() const { return m_serviceButton; }
    QTimer* badgeTimer() const { return m_badgeTimer; }
    bool updateLaunched() const { return m_updateLaunched; }

    // The pre-scan order and spacing, as run: the rows whose hook was called.
    QList<int> preScannedRows() const { return m_preScanned; }

    // Replaces how the updater is started (tests); it gets the arguments and
    // answers whether the start succeeded.
    using UpdaterLauncher = std::function<bool(const QString& program, const QStringList& args)>;
    static void setUpdaterLauncherForTesting(UpdaterLauncher launcher);

public slots:
    void onMenuChanged(int row);
    void refreshMenuBadges();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildUi();
    void buildNavigationList(QWidget* parent);
    void placeRowWidgets();
    void setLabelSvg(QLabel* label, const QString& path);
    void ensureTaskbarButton();
    void applyNativeIcons();
    void terminateImmediately();
    void finishQuit(bool homeScanRunning);
    void showFinishingNotice();
    void launchUpdateWhenIdle();
    bool launchUpdater(const MainInfo& info, bool start);

    QListWidget* m_navList = nullptr;
    QPushButton* m_serviceButton = nullptr;
    QVector<QWidget*> m_rowWidgets;   // each row's widget in the list, by row
    QVector<QLabel*> m_rowIcons;
    QVector<QLabel*> m_rowLabels;
    QVector<QLabel*> m_rowBadges;
    QHash<QString, QPixmap> m_renderedIcons;   // setLabelSvg's pictures by path, size and ratio
    QStringList m_selectedIcons;
    QStringList m_unselectedIcons;
    QTimer* m_badgeTimer = nullptr;
    QStackedWidget* m_stack = nullptr;
    HomePage* m_homePage = nullptr;
    QVector<QWidget*> m_pages;   // rows 1 to 9 at their row; null until created
    AppTitleBarWidget* m_titleBar = nullptr;
    bool m_updateLaunched = false;
    bool m_releasePending = true;
    int m_stableCount = 0;
    QStringList m_lastBadgeTexts;
    QList<int> m_preScanRows;
    int m_preScanIndex = 0;
    QList<int> m_preScanned;
    bool m_quitting = false;
    QLabel* m_finishingLabel = nullptr;
    QTimer* m_waitTimer = nullptr;
    kplat::CopyDataReceiver* m_receiver = nullptr;
    MainWindowOptions m_options;
};

// The updater's arguments from the automatic update check: "-start=1" when
// start is set (no start switch otherwise), then as updaterArguments
// (app/updatecheck.h) for the widget's window, or the active window.
QStringList buildUpdaterArguments(const MainInfo& info, bool start, QWidget* window);

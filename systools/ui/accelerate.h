#pragma once
// The startup page ("电脑加速", navigation row 7): the entries of the two Run
// keys as cards in three sections, how many are still switched on and how
// many seconds the checked ones of those cost, and "一键加速", which switches the checked entries
// off and removes those whose program is missing. The scan runs on its own
// thread; everything else on the GUI thread.

#include "kit/ui/basehomewidget.h"
#include "systools/startupitem.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QThread;
class StartupModuleWidget;

class AccelerHomeWidget : public BaseHomeWidget {
    Q_OBJECT
public:
    explicit AccelerHomeWidget(QWidget* parent = nullptr);
};

class Accelerate : public QWidget {
    Q_OBJECT
public:
    explicit Accelerate(QWidget* parent = nullptr);
    ~Accelerate() override;

    // Start-up pre-scan: shows the run page with a fresh cached result, or
    // starts a scan. Nothing while a scan runs.
    void preScan();
    // Ends a running scan and waits for its thread.
    void stopScan();
    void startScan();
    // A scan runs, or the pre-scan's cache read is under way.
    bool isScanning() const { return m_scanning || m_loading; }

    QStackedWidget* stack() const { return m_stack; }
    AccelerHomeWidget* homePage() const { return m_homePage; }
    QWidget* runPage() const { return m_runPage; }
    QLabel* summaryLabel() const { return m_summaryLabel; }
    QPushButton* refreshButton() const { return m_refreshButton; }
    QPushButton* accelerateButton() const { return m_accelerateButton; }
    StartupModuleWidget* currentUserSection() const { return m_currentUserSection; }
    StartupModuleWidget* allUsersSection() const { return m_allUsersSection; }
    StartupModuleWidget* invalidSection() const { return m_invalidSection; }

public slots:
    void onCleanupClicked();
    void onSelectionChanged();

private:
    void buildRunPage();
    void onScanFinished();
    void reloadItems();
    void refreshSections();
    void updateSummary();
    void showIdleHeader();
    void showScanningHeader();
    bool processItem(const StartupItem& item);

    QList<StartupItem> m_currentUserItems;
    QList<StartupItem> m_allUsersItems;
    QList<StartupItem> m_invalidItems;
    QStackedWidget* m_stack = nullptr;
    AccelerHomeWidget* m_homePage = nullptr;
    QWidget* m_runPage = nullptr;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_summaryLabel = nullptr;
    QLabel* m_subtitleLabel = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_accelerateButton = nullptr;
    StartupModuleWidget* m_currentUserSection = nullptr;
    StartupModuleWidget* m_allUsersSection = nullptr;
    StartupModuleWidget* m_invalidSection = nullptr;
    // The header button that had the focus when the scan began, while the
    // scroll area keeps it for that button.
    QPointer<QWidget> m_focusBeforeScan;
    QPointer<QThread> m_scanThread;
    bool m_scanning = false;
    bool m_loading = false;
};

// The summary line: "发现N项可优化，可加速S秒" with the count and the seconds
// (one decimal) in red.
QString accelerateSummaryText(int count, double seconds);

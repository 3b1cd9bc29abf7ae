#pragma once
// The junk cleaner's run page: a scan while it runs, then its result as two
// categories of cards ("软件专清" and "系统不常用文件", the latter always with
// the six fixed system entries), each card with its picture, a check box, its
// name and size. The page keeps its own copy of the result and edits the
// selection in it: a card's box selects or clears the whole item, the detail
// dialog of an expandable software card single rows and files. The manager
// reads the edited copy through result() when the user presses clean.

#include "junkclean/ccleanscanresult.h"

#include <QElapsedTimer>
#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;

class CCleanRunWidget : public QWidget {
    Q_OBJECT
public:
    explicit CCleanRunWidget(QWidget* parent = nullptr);
    ~CCleanRunWidget() override;

    // Scanning state with an empty result.
    void startScanning();
    // A progress snapshot; applied at most once per 120 ms while the item
    // counts stay the same.
    void updateScanProgress(const CCleanScanResult& result, const QString& currentPath);
    // How long a progress with the same item counts as the last one shown
    // waits before it is shown (120 ms); a new item is always shown at once.
    void setProgressIntervalMs(int ms) { progressIntervalMs = ms; }
    // A finished or cached result.
    void setScanResult(const CCleanScanResult& result);
    // The shown result with the user's selection.
    CCleanScanResult& result() { return currentResult; }
    const CCleanScanResult& result() const { return currentResult; }

    bool isScanning() const { return scanning; }
    bool isDetailDialogOpen() const { return detailDialogOpen; }

    // The order in which a category's cards are shown (the system category
    // completed by the fixed entries it lacks).
    static QList<CCleanItem> categoryDisplayItems(const QList<CCleanItem>& items, bool software);
    // "发现…可释放，已选择…" with both figures in gigabytes.
    static QString scanSummaryText(qint64 totalBytes, qint64 selectedBytes);

signals:
    void cleanNowClicked();
    void reScanClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildUi();
    void applyResult(const CCleanScanResult& result, bool scanningFlag);
    void applyCleanButtonStyle(bool scanningFlag);
    void showCleanButton(bool scanningFlag, int spinnerSize);
    void populateGrid(QGridLayout* grid, const QList<CCleanItem>& items);
    QWidget* createItemCard(const CCleanItem& item, bool software);
    void toggleCard(const QString& name, const QString& source, bool software);
    void refreshSelectionSummary();
    void refreshHeadings();
    void onCleanButtonClicked();
    void openDetailDialog(const QString& name, const QString& source, bool software);

    QLabel* titleLabel = nullptr;
    QLabel* subtitleLabel = nullptr;
    QPushButton* rescanButton = nullptr;
    QPushButton* cleanButton = nullptr;
    QWidget* hintBar = nullptr;
    QLabel* softwareHeaderLabel = nullptr;
    QLabel* systemHeaderLabel = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* scrollContent = nullptr;
    QGridLayout* softwareGrid = nullptr;
    QGridLayout* systemGrid = nullptr;
    CCleanScanResult currentResult;
    bool scanning = true;
    bool detailDialogOpen = false;
    QElapsedTimer progressTimer;
    int progressIntervalMs = 120;
};

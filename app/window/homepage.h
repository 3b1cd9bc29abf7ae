#pragma once
// The home page (navigation row 0): a header that sums up what the features
// found, six feature cards around the circular picture, the one-click scan
// (the junk scan of the system drive, run here on a worker thread at low
// priority) and the system drive's capacity row. Figures come from the data
// manager's caches; the main window's badge refresh drives them.

#include "junkclean/ccleanscanresult.h"
#include "store/datamanager.h"

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QMovie;
class QProgressBar;
class QPushButton;
class QThread;

struct HomeCardSpec {
    int kind = 0;
    QString title;
    QString image;
};

class HomePage : public QWidget {
    Q_OBJECT
public:
    enum ScanState { Idle = 0, Scanning = 1, Found = 2 };

    // The scan the one-click button runs, on the worker thread. Defaults to
    // the data manager's junk scan; tests hand in a fake engine.
    using ScanFunction = std::function<CCleanScanResult(const CDataManager::JunkScanProgress&)>;

    explicit HomePage(QWidget* parent = nullptr);
    ~HomePage() override;

    void setScanFunction(ScanFunction scan);

    void startOneClickScan();
    void setScanState(int state);
    int scanState() const { return m_scanState; }
    // The main window's periodic refresh: the junk total of the data manager.
    void applyJunkTotal(qint64 junkTotal);
    void refreshSummary();
    qint64 cachedBytesForKind(int kind) const;
    qint64 selectedCleanBytes() const;
    bool isScanRunning() const;
    // Stops a running scan by interruption and waits for its thread.
    void stopOneClickScan();

    static int rowForKind(int kind);
    static QString shortSizeText(qint64 bytes);
    // The animation for a device pixel ratio.
    static QString scanMoviePathForRatio(qreal ratio);

    QLabel* headerLabel() const { return m_header; }
    QPushButton* scanButton() const { return m_scanButton; }
    QPushButton* rescanButton() const { return m_rescanButton; }
    QLabel* centerLabel() const { return m_centerLabel; }
    QList<QPushButton*> cardButtons() const { return m_cardButtons; }
    QList<QLabel*> cardFigureLabels() const { return m_cardFigures; }
    QLabel* diskUsedLabel() const { return m_diskUsed; }
    QLabel* diskTotalLabel() const { return m_diskTotal; }
    QProgressBar* diskBar() const { return m_diskBar; }
    QMovie* scanMovie() const { return m_scanMovie; }

signals:
    void scanRunningChanged(bool running);
    void requestNavigateToPage(int row);

public slots:
    void onScanButtonClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString cardFigureText(int kind) const;
    void refreshCardFigures();
    void refreshCardButtons();
    void updateHeaderText(qint64 total, qint64 selected);
    QWidget* createFeatureCard(const HomeCardSpec& spec);
    QWidget* createDiskBar();
    void refreshDiskBar();
    void startScanAnimation();
    void stopScanAnimation();
    void ensureScanMovie();
    QString scanMoviePath() const;
    qreal pageRatio() const;
    void renderMovieFrame();
    void showStillPicture();
    void onCardClicked(int kind);
    void takeSnapshot(const CCleanScanResult& snapshot);
    void takeFinalResult(const CCleanScanResult& result);

    QLabel* m_header = nullptr;
    QPushButton* m_scanButton = nullptr;
    QPushButton* m_rescanButton = nullptr;
    QThread* m_scanThread = nullptr;
    int m_scanState = Idle;
    QProgressBar* m_diskBar = nullptr;
    QLabel* m_diskUsed = nullptr;
    QLabel* m_diskTotal = nullptr;
    QLabel* m_centerLabel = nullptr;
    QMovie* m_scanMovie = nullptr;
    QPixmap m_stillPicture;   // the centre's picture while no scan runs, as drawn last
    QSize m_stillPictureSize;
    qreal m_stillPictureRatio = 0;
    QList<QPushButton*> m_cardButtons;
    QList<QLabel*> m_cardFigures;
    ScanFunction m_scan;
};

#pragma once
// The landing page every feature opens on: a header with the scan button, the
// feature's picture, title and bullet points, and two capacity cards (system
// drive, all lettered drives) measured anew each time the page is shown.
// A feature supplies only a HomePageConfig and listens to sigStartScan.

#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

struct HomePageConfig {
    QString title;
    QStringList bullets;       // in display order
    QString image;             // resource path, SVG or PNG (PNG through its _Nx variants)
    QSize imageSize;           // logical pixels; invalid or empty means 182 x 182
};

class BaseInitHeaderWidget : public QWidget {
    Q_OBJECT
public:
    explicit BaseInitHeaderWidget(QWidget* parent = nullptr);
    ~BaseInitHeaderWidget() override;

    QPushButton* scanButton() const { return m_scanButton; }

signals:
    void sign_click();

public slots:
    void slot_click();

private:
    void buildUi();
    QPushButton* m_scanButton = nullptr;
};

class BaseHomeWidget : public QWidget {
    Q_OBJECT
public:
    explicit BaseHomeWidget(const HomePageConfig& config, QWidget* parent = nullptr);
    ~BaseHomeWidget() override;

    BaseInitHeaderWidget* header() const { return m_header; }
    QProgressBar* systemDiskBar() const { return m_systemBar; }
    QProgressBar* allDisksBar() const { return m_allBar; }
    QLabel* systemUsedLabel() const { return m_systemUsed; }
    QLabel* systemTotalLabel() const { return m_systemTotal; }
    QLabel* allUsedLabel() const { return m_allUsed; }
    QLabel* allTotalLabel() const { return m_allTotal; }

    // The picture size a configuration stands for.
    static QSize effectiveImageSize(const HomePageConfig& config);

signals:
    void sigStartScan();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildUi(const HomePageConfig& config);
    QWidget* addBulletItem(const QString& text);
    QWidget* createSystemDiskCard();
    QWidget* createAllDisksCard();
    QWidget* createDiskCard(const QString& name, QLabel** used, QLabel** total, QProgressBar** bar);
    void refreshDiskCards();

    BaseInitHeaderWidget* m_header = nullptr;
    QProgressBar* m_systemBar = nullptr;
    QProgressBar* m_allBar = nullptr;
    QLabel* m_systemUsed = nullptr;
    QLabel* m_systemTotal = nullptr;
    QLabel* m_allUsed = nullptr;
    QLabel* m_allTotal = nullptr;
};

// The frame of a feature page: a stack filling the page without margins that
// holds the landing page and then the run page, the landing page shown first.
// The two pages are made children of the stack.
QStackedWidget* createFeatureStack(QWidget* page, QWidget* landing, QWidget* run);

#pragma once
// The tweak page ("电脑优化", navigation row 8): the thirteen tweaks as rows
// with a switch each. A row's switch is on while its tweak is not in effect;
// switching it off applies the tweak, switching it on undoes it. The states
// are kept in the data manager's tweak cache, so the list does not read the
// registry on every build. Everything runs on the GUI thread.

#include "kit/ui/basehomewidget.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class ToggleSwitch;

// One row of the tweak list.
struct OptimizeItem {
    QString key;
    QString title;
    QString problem;
    QString glyph;
    QString color;
    bool needsOptimize = false;   // the tweak is not in effect
    bool switchOn = false;        // the row's switch as last recorded
};

class OptimizeHomeWidget : public BaseHomeWidget {
    Q_OBJECT
public:
    explicit OptimizeHomeWidget(QWidget* parent = nullptr);
};

class OptimizeRunWidget : public QWidget {
    Q_OBJECT
public:
    explicit OptimizeRunWidget(QWidget* parent = nullptr);
    ~OptimizeRunWidget() override;

    // Reads the thirteen states (cached ones where the tweak cache is fresh),
    // stores them all in the cache and rebuilds the rows.
    // Reads the cached states (off the GUI thread), then builds the rows.
    void buildOptimizeItems();
    void buildOptimizeItemsFrom(bool cacheLoaded);
    void rebuildOptimizeRows();
    void updateOptimizeCount();
    bool applyOptimizeItem(const QString& key, bool apply);
    // The state of one tweak: the cached one when the cache was loaded and
    // holds the key, else the check's answer; recorded for the cache.
    bool resolveOptimizeState(const QString& key, const std::function<bool()>& check);

    const QList<OptimizeItem>& items() const { return m_items; }
    QLabel* countLabel() const { return m_countLabel; }
    QPushButton* refreshButton() const { return m_refreshButton; }
    QTreeWidget* tree() const { return m_tree; }
    // The switch of a row, or null.
    ToggleSwitch* switchAt(int row) const;

signals:
    void reScanClicked();

public slots:
    void onRescanClicked();
    void onSwitchToggled(bool checked);

private:
    QLabel* m_countLabel = nullptr;
    QLabel* m_subtitleLabel = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QTreeWidget* m_tree = nullptr;
    QList<OptimizeItem> m_items;
    QHash<ToggleSwitch*, int> m_switchRows;
    // During a build: whether the cache was loaded, its states, the new states.
    bool m_cacheLoaded = false;
    quint64 m_buildGeneration = 0;
    QHash<QString, bool> m_cachedStates;
    QHash<QString, bool> m_newStates;
};

class OptimizeWidget : public QWidget {
    Q_OBJECT
public:
    explicit OptimizeWidget(QWidget* parent = nullptr);
    ~OptimizeWidget() override;

    // Start-up pre-scan: only shows the tweak list.
    void preScan();

    QStackedWidget* stack() const { return m_stack; }
    OptimizeHomeWidget* homePage() const { return m_homePage; }
    OptimizeRunWidget* runPage() const { return m_runPage; }

signals:
    void reScanClicked();

public slots:
    void startScan();
    void onReScanClicked();

private:
    void createRunPage();

    QStackedWidget* m_stack = nullptr;
    OptimizeHomeWidget* m_homePage = nullptr;
    QPointer<OptimizeRunWidget> m_runPage;
};

// "发现<span style="color:#FF6767;">N</span>项可优化".
QString optimizeCountText(int count);
// The colour of a badge text, "#48C6B6" for a text QColor does not accept.
QColor iconColorOrDefault(const QString& color);
// The failure dialog of the tweak page: modal, one OK button.
void showOptimizeFailure(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

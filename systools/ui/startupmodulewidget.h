#pragma once
// One section of the startup page ("当前用户启动项", "所有用户启动项",
// "无效启动项"): a header with picture and title, and the entries as cards in
// rows of six, or "暂无可处理的启动项" when there are none.

#include "systools/startupitem.h"

#include <QList>
#include <QStringList>
#include <QWidget>

class QGridLayout;
class QLabel;
class StartupItemCard;

class StartupModuleWidget : public QWidget {
    Q_OBJECT
public:
    StartupModuleWidget(const QString& title, const QString& picturePath, QWidget* parent = nullptr);
    ~StartupModuleWidget() override;

    // Replaces the cards by one per item, those of entries still switched on
    // checked. Emits nothing.
    void setItems(const QList<StartupItem>& items);

    QList<StartupItemCard*> cards() const { return m_cards; }
    int cardCount() const { return m_cards.size(); }
    // The entries of the checked cards, in grid order.
    QList<StartupItem> checkedItems() const;
    QStringList checkedNames() const;
    // The start-up cost, in ms, that "一键加速" saves by this section: the
    // delays of the checked cards whose entries are still switched on. A
    // checked entry that is off already saves nothing, as it counts nowhere
    // in startupItemsToOptimize.
    int checkedDelaySum() const;
    QLabel* emptyLabel() const { return m_empty; }

signals:
    void selectionChanged();

private:
    QLabel* m_empty = nullptr;
    QGridLayout* m_grid = nullptr;
    QList<StartupItemCard*> m_cards;
};

#include "startupmodulewidget.h"

#include "startupitemcard.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int kColumns = 6;

} // namespace

StartupModuleWidget::StartupModuleWidget(const QString& title, const QString& picturePath, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(0, 0, 0, 8);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    auto* picture = new QLabel(this);
    QPixmap pixmap(picturePath);
    if (pixmap.isNull())
        pixmap = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(16, 16);
    picture->setPixmap(pixmap.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600; color: #666666;"));
    header->addWidget(picture);
    header->addWidget(titleLabel);
    header->addStretch();
    layout->addLayout(header);

    auto* line = new QFrame(this);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: #E8E8E8; border:none;"));
    layout->addWidget(line);

    m_empty = new QLabel(QStringLiteral("暂无可处理的启动项"), this);
    m_empty->setStyleSheet(QStringLiteral("color: #999999; font-size: 12px; padding-top: 6px;"));
    layout->addWidget(m_empty);

    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(20);
    m_grid->setVerticalSpacing(18);
    m_grid->setContentsMargins(0, 4, 0, 0);
    m_grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addLayout(m_grid);
}

StartupModuleWidget::~StartupModuleWidget() = default;

void StartupModuleWidget::setItems(const QList<StartupItem>& items)
{
    // A card that goes while its check box has the focus would hand it to
    // the next card, that one to the next as it goes too, and the page's
    // scroll area would follow each of them down the page. The section
    // keeps the focus instead, at the cards' place in the tab order.
    if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        setFocus(Qt::OtherFocusReason);
    while (QLayoutItem* li = m_grid->takeAt(0)) {
        if (QWidget* w = li->widget()) {
            // A card may be running its details dialog: it goes once control
            // is back in the event loop, out of sight until then.
            w->hide();
            w->deleteLater();
        }
        delete li;
    }
    m_cards.clear();
    m_empty->setVisible(items.isEmpty());
    for (int i = 0; i < items.size(); ++i) {
        auto* card = new StartupItemCard(items.at(i), this);
        m_grid->addWidget(card, i / kColumns, i % kColumns, Qt::AlignLeft | Qt::AlignTop);
        connect(card, &StartupItemCard::checkedChanged, this, &StartupModuleWidget::selectionChanged);
        m_cards.append(card);
    }
}

QList<StartupItem> StartupModuleWidget::checkedItems() const
{
    QList<StartupItem> out;
    for (const StartupItemCard* c : m_cards)
        if (c->isChecked())
            out.append(c->item());
    return out;
}

QStringList StartupModuleWidget::checkedNames() const
{
    QStringList out;
    for (const StartupItem& s : checkedItems())
        out << s.name;
    return out;
}

int StartupModuleWidget::checkedDelaySum() const
{
    int sum = 0;
    for (const StartupItem& s : checkedItems())
        sum += s.enabled ? s.delayMs : 0;
    return sum;
}

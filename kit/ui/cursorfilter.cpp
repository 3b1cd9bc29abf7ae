#include "cursorfilter.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace {

const char* const kMessageBoxStyle =
    "QMessageBox { background-color:#FFFFFF; }QMessageBox > QLabel { background-color:#FFFFFF; color:#222222; }"
    "QMessageBox QPushButton { border:1px solid #CCCCCC; min-width:80px; min-height:24px; max-width:80px; "
    "max-height:24px; }";

void pointAt(QWidget* w)
{
    if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QMenu*>(w)) {
        if (w->cursor().shape() != Qt::PointingHandCursor)
            w->setCursor(Qt::PointingHandCursor);
    } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        if (view->viewport()->cursor().shape() != Qt::PointingHandCursor)
            view->viewport()->setCursor(Qt::PointingHandCursor);
    }
}

} // namespace

void applyPointingCursors(QWidget* widget)
{
    if (!widget)
        return;
    pointAt(widget);
    const QList<QWidget*> children = widget->findChildren<QWidget*>();
    for (QWidget* child : children)
        pointAt(child);
}

void styleMessageBox(QMessageBox* box)
{
    // The suite's own boxes (kit/ui/messagebox.h) carry their look and texts.
    if (!box || box->objectName() == QLatin1String("suiteMessageBox"))
        return;
    if (box->styleSheet() != QLatin1String(kMessageBoxStyle))
        box->setStyleSheet(QString::fromLatin1(kMessageBoxStyle));
    const QList<QAbstractButton*> buttons = box->buttons();
    if (buttons.size() == 1) {
        buttons.first()->setText(QStringLiteral("确定"));
    } else if (buttons.size() == 2) {
        for (QAbstractButton* b : buttons) {
            switch (box->standardButton(b)) {
            case QMessageBox::Ok:
            case QMessageBox::Save:
            case QMessageBox::Open:
            case QMessageBox::Yes:
            case QMessageBox::Retry:
            case QMessageBox::Ignore:
            case QMessageBox::Apply:
                b->setText(QStringLiteral("确定"));
                break;
            case QMessageBox::No:
            case QMessageBox::Abort:
            case QMessageBox::Close:
            case QMessageBox::Cancel:
            case QMessageBox::Discard:
                b->setText(QStringLiteral("取消"));
                break;
            default:
                break;
            }
        }
    }
}

ClickableCursorFilter::ClickableCursorFilter(QObject* parent)
    : QObject(parent)
{
}

bool ClickableCursorFilter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (auto* box = qobject_cast<QMessageBox*>(watched)) {
        if (type == QEvent::Show || type == QEvent::Polish)
            styleMessageBox(box);
    }
    if (watched->isWidgetType()
        && (type == QEvent::Show || type == QEvent::ChildAdded || type == QEvent::Polish
            || type == QEvent::LayoutRequest))
        applyPointingCursors(static_cast<QWidget*>(watched));
    return QObject::eventFilter(watched, event);
}

QString applicationStyleSheet()
{
    return QString::fromLatin1(kMessageBoxStyle)
        + QStringLiteral("QToolTip{background:#FFFFFF;color:#222222;border:1px solid #D9D9D9;}");
}

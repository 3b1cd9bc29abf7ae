#include "cursorfilter.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The suite's tool tip: white, dark text, a light grey line round it.
const char* const kToolTipLook = "background:#FFFFFF;color:#222222;border:1px solid #D9D9D9;";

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

// A tip takes its look from the widget it is shown for, and so from every
// rule of its parents that names no widget: the pages' many
// "background:transparent;" leave it without a background, which a display
// that does not composite shows black. Its own rule is preferred to all it
// inherits. The tip resets its own style sheet each time it is placed and
// then fits itself to the style, so the look is given back at that moment.
void keepToolTipLook(QWidget* tip)
{
    const QString look = QString::fromLatin1(kToolTipLook);
    if (tip->styleSheet() == look)
        return;
    tip->setStyleSheet(look);
    tip->adjustSize();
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
    if ((type == QEvent::StyleChange || type == QEvent::Show) && watched->inherits("QTipLabel"))
        keepToolTipLook(static_cast<QWidget*>(watched));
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
        + QStringLiteral("QToolTip{") + QLatin1String(kToolTipLook) + QLatin1Char('}');
}

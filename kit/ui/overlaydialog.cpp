/*
 * Builds the overlay dialogs and runs them over a darkened window. createOverlayDialog makes a
 * frameless transparent dialog the size of the host's window, with a card centred in it that is
 * found again by its object name. showDimMask lays a translucent black child over the window. The
 * exec functions run the dialog modally and then remove the mask, while openWithDimMask ties the
 * mask's removal to the dialog's signals.
 */
#include "overlaydialog.h"

#include "resources/resources.h"

#include "platform/backdrop.h"
#include "platform/display.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QVBoxLayout>

OverlaySvgPanel::OverlaySvgPanel(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

OverlaySvgPanel::~OverlaySvgPanel() = default;

void OverlaySvgPanel::paintEvent(QPaintEvent*)
{
    // Called on each paint before the resource path is read; the renderer is also built anew, so
    // the SVG is parsed on every paint.
    kestruneInitResources();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QSvgRenderer renderer(QStringLiteral(":/images/clearbg.svg"));
    if (renderer.isValid())
        renderer.render(&p, QRectF(rect()));
}

QDialog* createOverlayDialog(QWidget* host, const QSize& cardSize)
{
    QWidget* top = host ? host->window() : nullptr;
    auto* dialog = new QDialog(top);
    dialog->setModal(true);
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setAttribute(Qt::WA_TranslucentBackground);
    dialog->setStyleSheet(QStringLiteral("background: transparent;"));
    // The size is taken once, here; a later resize of the window does not change the dialog.
    dialog->setFixedSize(top ? top->size() : cardSize);

    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* panel = new OverlaySvgPanel(dialog);
    // overlayPanel finds the card by this name, so renaming it breaks that lookup.
    panel->setObjectName(QStringLiteral("panel"));
    panel->setFixedSize(cardSize);
    panel->setStyleSheet(QStringLiteral("QWidget#panel { background: transparent; }"));

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    row->addWidget(panel);
    row->addStretch();
    outer->addStretch();
    outer->addLayout(row);
    outer->addStretch();
    return dialog;
}

QWidget* overlayPanel(QDialog* dialog)
{
    return dialog ? dialog->findChild<QWidget*>(QStringLiteral("panel")) : nullptr;
}

namespace {

QWidget* showDimMask(QWidget* host, QDialog* dialog)
{
    QWidget* top = host ? host->window() : nullptr;
    if (!top)
        return nullptr;
    auto* mask = new QWidget(top);
    mask->setAttribute(Qt::WA_StyledBackground);
    mask->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 120);"));
    mask->setGeometry(top->rect());
    mask->show();
    mask->raise();
    // Without a compositing window manager the transparent parts of an
    // overlay dialog would show black: it paints, beneath its card, the
    // window as it looks with the mask on it. A dialog with a background of
    // its own shows nothing of the window and paints that background itself.
    const bool seeThrough =
        dialog && (dialog->testAttribute(Qt::WA_TranslucentBackground) || kplat::paintsBeneath(dialog));
    // Only a see-through dialog that is not yet shown, on a display without compositing, gets the
    // picture; the grab is taken after the mask is shown, so it includes the darkening.
    if (seeThrough && !dialog->isVisible() && !kplat::displayComposites())
        kplat::paintPictureBeneath(dialog, top->grab(), top);
    return mask;
}

} // namespace

int execWithDimMask(QDialog* dialog, QWidget* host)
{
    // The window (and with it the mask and the dialog) may be destroyed while
    // the dialog runs, for instance when the program quits.
    QPointer<QWidget> mask = showDimMask(host, dialog);
    int result = 0;
    if (dialog) {
        dialog->raise();
        dialog->activateWindow();
        result = dialog->exec();
    }
    if (mask) {
        mask->hide();
        mask->deleteLater();
    }
    return result;
}

int execOverlayDialog(QDialog* dialog, QWidget* host)
{
    const QPointer<QDialog> guard(dialog);
    const int result = execWithDimMask(dialog, host);
    // If the dialog went with its window during exec, the guard is null and this delete does
    // nothing.
    delete guard.data();
    return result;
}

void openWithDimMask(QDialog* dialog, QWidget* host)
{
    QWidget* mask = showDimMask(host, dialog);
    // With no dialog the mask is removed at once; deleting a null mask pointer does nothing.
    if (!dialog) {
        delete mask;
        return;
    }
    if (mask) {
        QObject::connect(dialog, &QDialog::finished, mask, [mask] {
            mask->hide();
            mask->deleteLater();
        });
        // Both connections use the mask as context, so they are dropped if the mask goes first;
        // the second covers a dialog destroyed without finishing.
        QObject::connect(dialog, &QObject::destroyed, mask, &QObject::deleteLater);
    }
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

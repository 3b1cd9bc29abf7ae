/*
 * Builds the account dialogs' close button: fixed size, pointing-hand cursor, the SVG cross
 * rendered at 14 x 14, and a style sheet that keeps it flat with no hover highlight.
 */
#include "dialogclosebutton.h"

#include "kit/ui/uihelpers.h"

#include <QPushButton>

QPushButton* makeDialogCloseButton(QWidget* parent, const QSize& size)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QStringLiteral("closeButton"));
    b->setFixedSize(size);
    b->setCursor(Qt::PointingHandCursor);
    b->setIcon(renderSvgIcon(QStringLiteral(":/images/close.svg"), QSize(14, 14), parent, true));
    b->setIconSize(QSize(14, 14));
    b->setStyleSheet(QStringLiteral(
        "QPushButton{border:none;background:transparent;padding:0;}QPushButton:hover{background:transparent;}"));
    return b;
}

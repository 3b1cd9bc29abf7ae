/*
 * The junk cleaner's landing page, built entirely from ccleanHomeConfig by the shared landing
 * page.
 */
#include "ccleanhomewidget.h"

#include "kit/ui/homepageconfigs.h"

CCleanHomeWidget::CCleanHomeWidget(QWidget* parent)
    : BaseHomeWidget(ccleanHomeConfig(), parent)
{
}

CCleanHomeWidget::~CCleanHomeWidget() = default;

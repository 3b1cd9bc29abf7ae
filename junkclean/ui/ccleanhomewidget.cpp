#include "ccleanhomewidget.h"

#include "app/ui/homepageconfigs.h"

CCleanHomeWidget::CCleanHomeWidget(QWidget* parent)
    : BaseHomeWidget(ccleanHomeConfig(), parent)
{
}

CCleanHomeWidget::~CCleanHomeWidget() = default;

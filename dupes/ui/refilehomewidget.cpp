#include "refilehomewidget.h"

#include "app/ui/homepageconfigs.h"

ReFileHomeWidget::ReFileHomeWidget(QWidget* parent)
    : BaseHomeWidget(reFileHomeConfig(), parent)
{
}

ReFileHomeWidget::~ReFileHomeWidget() = default;

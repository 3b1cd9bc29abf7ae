/*
 * Home page that passes the fixed configuration from reFileHomeConfig to BaseHomeWidget.
 */
#include "refilehomewidget.h"

#include "kit/ui/homepageconfigs.h"

ReFileHomeWidget::ReFileHomeWidget(QWidget* parent)
    : BaseHomeWidget(reFileHomeConfig(), parent)
{
}

ReFileHomeWidget::~ReFileHomeWidget() = default;

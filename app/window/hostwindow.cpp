#include "hostwindow.h"

#include <QApplication>
#include <QWidget>

std::optional<QRect> hostWindowFrame(QWidget* widget)
{
    QWidget* host = widget ? widget->window() : QApplication::activeWindow();
    if (!host)
        return std::nullopt;
    return host->frameGeometry();
}

/*
 * Checks a server-supplied address before handing it to the platform's openUrl, and finds the
 * frame of the window the updater is placed over.
 */
#include "windowactions.h"

#include "platform/shell.h"

#include <QApplication>
#include <QUrl>
#include <QWidget>

bool openServerAddress(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    // Without an http or https scheme, for example "example.org", the address is refused.
    const QUrl url(trimmed, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty())
        return false;
    return kplat::openUrl(url);
}

std::optional<QRect> hostWindowFrame(QWidget* widget)
{
    // A null widget falls back to the active window.
    QWidget* host = widget ? widget->window() : QApplication::activeWindow();
    if (!host)
        return std::nullopt;
    return host->frameGeometry();
}

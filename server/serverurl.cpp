/*
 * Accepts server text as a URL only if, trimmed and tolerantly parsed, it is valid, uses http or
 * https in any letter case, and names a host.
 */
#include "serverurl.h"

QUrl openableServerUrl(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QUrl();
    const QUrl url(trimmed, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return QUrl();
    return url;
}

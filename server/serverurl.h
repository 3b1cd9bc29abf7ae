#pragma once
// Addresses that come from the server (customer service, agreement and
// privacy pages, ...) are opened only when they are web pages.

#include <QString>
#include <QUrl>

// The address parsed tolerantly after trimming, when its scheme is http or
// https and it names a host; an empty QUrl otherwise.
QUrl openableServerUrl(const QString& text);

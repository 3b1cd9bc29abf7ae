#pragma once
// Helpers of the duplicate finder's tests: files of chosen content in the
// test machine's standard folders.

#include "platform/environment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace dupestest {

// Deterministic bytes: the same seed gives the same content.
inline QByteArray content(quint32 seed, qint64 size)
{
    QRandomGenerator rng(seed);
    QByteArray b(int(size), Qt::Uninitialized);
    for (int i = 0; i < b.size(); ++i)
        b[i] = char(rng.bounded(256));
    return b;
}

inline QString folder(kplat::KnownFolder f)
{
    return kplat::knownFolderPath(f);
}

inline bool write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

inline QString docs(const QString& rel) { return folder(kplat::KnownFolder::Documents) + QLatin1Char('/') + rel; }
inline QString downloads(const QString& rel) { return folder(kplat::KnownFolder::Downloads) + QLatin1Char('/') + rel; }
inline QString pictures(const QString& rel) { return folder(kplat::KnownFolder::Pictures) + QLatin1Char('/') + rel; }
inline QString music(const QString& rel) { return folder(kplat::KnownFolder::Music) + QLatin1Char('/') + rel; }

// Three copies of the same bytes, in Documents, Downloads and Music, named
// a<suffix>, b<suffix>, c<suffix>; their paths in that order (which is also
// the order of a scanned group's files).
inline QStringList threeCopies(const QByteArray& data, const QString& suffix = QStringLiteral(".jpg"))
{
    const QStringList paths{docs(QStringLiteral("a") + suffix), downloads(QStringLiteral("b") + suffix),
                            music(QStringLiteral("c") + suffix)};
    for (const QString& p : paths)
        write(p, data);
    return paths;
}

} // namespace dupestest

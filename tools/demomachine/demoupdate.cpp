// The updater on the demo machine: Update.exe in the installation folder and
// the installed manifest of version 1.0.5, whose Kestrune.exe entry is an
// older build's (so the demo server's 1.0.6 differs from it).

#include "demomachine.h"

#include "tools/demoserver/demomanifest.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace demo {

bool installUpdater(const QString& installDir, QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (!QDir().mkpath(installDir))
        return fail(QStringLiteral("cannot create %1").arg(installDir));
    const QDir built(QCoreApplication::applicationDirPath());
    const QString updater = built.filePath(QStringLiteral("Update.exe"));
    const QString target = QDir(installDir).filePath(QStringLiteral("Update.exe"));
    if (QFile::exists(updater)) {
        QFile::remove(target);
        if (!QFile::copy(updater, target))
            return fail(QStringLiteral("cannot copy %1").arg(updater));
    }
    QByteArray older = "Kestrune 1.0.5";
    QFile program(built.filePath(QStringLiteral("Kestrune.exe")));
    if (program.open(QIODevice::ReadOnly))
        older = program.readAll() + older;
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(older, QCryptographicHash::Md5).toHex());
    QSaveFile manifest(QDir(installDir).filePath(QStringLiteral("filelists.xml")));
    const QByteArray xml = updateManifest(QStringLiteral("1.0.5"), md5, 5);
    if (!manifest.open(QIODevice::WriteOnly) || manifest.write(xml) != xml.size() || !manifest.commit())
        return fail(QStringLiteral("cannot write the manifest: %1").arg(manifest.errorString()));
    return true;
}

} // namespace demo

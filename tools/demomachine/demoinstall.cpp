// The suite's own installation on the demo machine, as its installer leaves it.
#include "demomachine.h"

#include "kit/installfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <unistd.h>

namespace demo {

QString suiteInstallFolder(const QString& root)
{
    return QDir(root).filePath(QStringLiteral("C/Program Files/Kestrune"));
}

bool installSuite(const QString& root, const QString& binDir, QString* error)
{
    const QString folder = suiteInstallFolder(root);
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot make %1").arg(folder);
        return false;
    }
    for (const QString& name : {QStringLiteral("Kestrune.exe"), QStringLiteral("Tamsel.exe"), QStringLiteral("Pellorin.exe")}) {
        const QString from = QDir(binDir).filePath(name);
        const QString to = QDir(folder).filePath(name);
        if (!QFileInfo(from).isFile())
            continue;   // not built: the demo goes without it
        QFile::remove(to);
        // A hard link keeps the demo's programs current with every build.
        if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0
            && !QFile::copy(from, to)) {
            if (error)
                *error = QStringLiteral("cannot place %1").arg(to);
            return false;
        }
    }
    // The installer's hand-over to the first start.
    QSaveFile ini(QDir(folder).filePath(QStringLiteral("Install.ini")));
    if (!ini.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("cannot write Install.ini");
        return false;
    }
    ini.write(kinstall::installIniContent(QStringLiteral("OrvelleSetup_1.0.5.exe")));
    if (!ini.commit()) {
        if (error)
            *error = QStringLiteral("cannot write Install.ini");
        return false;
    }
    return true;
}

} // namespace demo

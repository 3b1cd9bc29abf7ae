#include "startup.h"

#include "platform/crashdump.h"
#include "platform/environment.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

QString mainLockFilePath()
{
    return kplat::programLockFilePath(QStringLiteral("Kestrune"), kplat::applicationFilePath());
}

QString installIniPath()
{
    return QDir(kplat::applicationDirPath()).filePath(QStringLiteral("Install.ini"));
}

QString readInstallFileName()
{
    const QString path = installIniPath();
    if (!QFileInfo::exists(path))
        return QString();
    QSettings ini(path, QSettings::IniFormat);
    return ini.value(QStringLiteral("Install/filename")).toString().trimmed();
}

FirstRunRequest parseFirstRunArguments(const QStringList& args)
{
    static const QString kFirst = QStringLiteral("--frist=1");
    static const QString kName = QStringLiteral("--filename=");
    FirstRunRequest r;
    qDebug("1");
    for (const QString& arg : args) {
        if (arg.compare(kFirst, Qt::CaseInsensitive) == 0) {
            r.firstRun = true;
            qDebug("2");
        } else if (arg.startsWith(kName, Qt::CaseInsensitive)) {
            r.installerName = arg.mid(kName.size()).trimmed();
            qDebug("3");
        }
    }
    if (r.firstRun && !r.installerName.isEmpty()) {
        qDebug("4");
    } else {
        qDebug("5");
        r.installerName = readInstallFileName();
        if (!r.installerName.isEmpty()) {
            r.firstRun = true;
            qDebug("6");
        }
    }
    qDebug("7");
    return r;
}

int parseRowNumber(const QString& value)
{
    const QString v = value.trimmed();
    if (v.isEmpty() || v.size() > 9)
        return 0;
    for (const QChar c : v) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    }
    return v.toInt();
}

int parseTipNid(const QStringList& args)
{
    static const QString kPrefix = QStringLiteral("--tip-nid=");
    for (const QString& arg : args) {
        if (arg.startsWith(kPrefix, Qt::CaseInsensitive))
            return parseRowNumber(arg.mid(kPrefix.size()));
    }
    return 0;
}

int parseHandOverText(const QString& text)
{
    static const QString kPrefix = QStringLiteral("tip-nid=");
    QString t = text;
    if (t.endsWith(QChar(0)))
        t.chop(1);
    if (t.size() > kMaxHandOverChars || t.contains(QChar(0)))
        return 0;
    t = t.trimmed();
    if (!t.startsWith(kPrefix, Qt::CaseInsensitive))
        return 0;
    return parseRowNumber(t.mid(kPrefix.size()));
}

QString dumpDirectoryPath()
{
    return QDir(kplat::applicationDirPath()).filePath(QStringLiteral("dump"));
}

bool installCrashHandlers()
{
    return kplat::installCrashHandlers(dumpDirectoryPath(), QStringLiteral("Kestrune"));
}

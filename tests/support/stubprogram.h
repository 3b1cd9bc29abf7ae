#pragma once
// The stand-in program (servicehelper.cpp) under the names of the suite's
// programs, for tests that start services and the tray program.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <unistd.h>

namespace ktest {

inline QString serviceHelperPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/kservicehelper");
}

// Copies the stand-in to folder/name, executable.
inline bool installStubProgram(const QString& folder, const QString& name)
{
    QDir().mkpath(folder);
    const QString target = QDir(folder).filePath(name);
    QFile::remove(target);
    return QFile::copy(serviceHelperPath(), target)
        && QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                             | QFile::ExeGroup);
}

// Places the built program `name` (from KESTRUNE_TEST_BIN) into folder: a
// hard link, else a copy, so its image path is that folder's.
inline bool placeBuiltProgram(const QString& name, const QString& folder)
{
    const QString from = QDir(qEnvironmentVariable("KESTRUNE_TEST_BIN")).filePath(name);
    const QString to = QDir(folder).filePath(name);
    QDir().mkpath(folder);
    QFile::remove(to);
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return QFile::copy(from, to);
}

// The lines a stand-in wrote to a log file ("started.log", "Pellorin.exe.log").
inline QStringList stubLog(const QString& folder, const QString& logName)
{
    QFile f(QDir(folder).filePath(logName));
    if (!f.open(QIODevice::ReadOnly))
        return QStringList();
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace ktest

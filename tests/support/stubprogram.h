#pragma once
// The stand-in program (servicehelper.cpp) under the names of the suite's
// programs, for tests that start services and the tray program.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QThread>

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

// Waits until the stand-in in window mode ("--window=...") that runs from
// folder as name answers messages: its log's first line, written from its
// event loop. False when the time ran out.
inline bool waitForStandInWindow(const QString& folder, const QString& name, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    const QString log = name + QStringLiteral(".window.log");
    while (t.elapsed() < ms) {
        const QStringList lines = stubLog(folder, log);
        if (!lines.isEmpty() && lines.first().startsWith(QLatin1String("window ")))
            return true;
        QThread::msleep(20);
    }
    return false;
}

} // namespace ktest

#pragma once
// Helpers the benchmarks share.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs a reference program to its end with its output discarded; the
// nanoseconds it took.
inline qint64 timedRun(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start();
    p.waitForFinished(-1);
    return t.nsecsElapsed();
}

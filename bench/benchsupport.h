#pragma once
// Helpers the benchmarks share.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstring>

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

// A fast deterministic generator (xorshift64*), for sizes and content.
struct BenchRng {
    quint64 s;
    quint64 next()
    {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    double unit() { return double(next() >> 11) / double(1ull << 53); }
    int below(int n) { return int(next() % quint64(n)); }
    // size bytes of noise (nothing a file system could store sparsely).
    QByteArray bytes(qint64 size)
    {
        QByteArray b(int(size), Qt::Uninitialized);
        char* p = b.data();
        qint64 i = 0;
        for (; i + 8 <= size; i += 8) {
            const quint64 v = next();
            memcpy(p + i, &v, 8);
        }
        for (; i < size; ++i)
            p[i] = char(next());
        return b;
    }
};

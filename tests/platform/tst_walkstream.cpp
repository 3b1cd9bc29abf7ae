// The walk stream: its chunks, read one after another, give the sequential
// walk's entries in its order (paths made from the folders' paths and the raw
// names), and a stream dropped half way ends at once.

#include "platform/files.h"
#include "tests/support/testmachine.h"

#include <QFile>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

QString line(const QString& path, qint64 size, qint64 mtimeMs, bool isDir, bool hidden, quint64 inode)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6").arg(path).arg(size).arg(mtimeMs).arg(isDir).arg(hidden).arg(inode);
}

QStringList sequential(const QString& root, const kplat::WalkOptions& opt)
{
    QStringList out;
    kplat::walkFiles(root, [&](const kplat::FileEntry& e) {
        out << line(e.path, e.size, e.mtimeMs, e.isDir, e.hidden, e.inode);
        return true;
    }, opt);
    return out;
}

QStringList streamed(const QString& root, const kplat::WalkOptions& opt, int* chunks)
{
    QStringList out;
    QHash<quint32, QString> folders;
    kplat::WalkStream s(root, opt);
    kplat::WalkChunk c;
    *chunks = 0;
    while (s.nextChunk(&c)) {
        ++*chunks;
        for (const auto& f : c.folders)
            folders.insert(f.first, f.second);
        for (const kplat::WalkRecord& r : c.records) {
            if (!folders.contains(r.folder))
                return {QStringLiteral("no path for folder %1").arg(r.folder)};
            const QString path = kplat::walkEntryPath(folders.value(r.folder), c.names.data() + r.nameOff,
                                                      int(r.nameSize));
            out << line(path, r.size, r.mtimeMs, r.isDir, r.hidden, r.inode);
        }
    }
    return out;
}

} // namespace

class TestWalkStream : public QObject {
    Q_OBJECT

private slots:
    void chunksGiveTheSequentialWalk();
    void droppedHalfWay();
};

void TestWalkStream::chunksGiveTheSequentialWalk()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QString root = m.path(QStringLiteral("D:\\tree"));
    // Folders of every width, files between sub-folders, CJK and hidden
    // names, a link, an empty file, a name the text cannot spell: several
    // thousand entries, so many chunks.
    for (int i = 0; i < 2500; ++i)
        QVERIFY(m.writeFileOfSize(root + QStringLiteral("/w%1/f%2.dat").arg(i % 7).arg(i), i % 11));
    for (int i = 0; i < 40; ++i)
        QVERIFY(m.writeFileOfSize(root + QStringLiteral("/w3/sub%1/inner/x.bin").arg(i), 5));
    QVERIFY(m.writeFileOfSize(root + QStringLiteral("/图片/照片.jpg"), 7));
    QVERIFY(m.writeFileOfSize(root + QStringLiteral("/.hidden/h.txt"), 7));
    QVERIFY(m.writeFileOfSize(root + QStringLiteral("/w1/.h"), 7));
    QVERIFY(QFile::link(root + QStringLiteral("/w1/f1.dat"), root + QStringLiteral("/w1/link.dat")));
    const QByteArray bad = QFile::encodeName(root) + QByteArray("/w2/bad\xfe.dat");
    // The machine's clean-up goes by names it can spell.
    struct Unlink {
        QByteArray path;
        ~Unlink() { ::unlink(path.constData()); }
    } unlinkBad{bad};
    FILE* f = std::fopen(bad.constData(), "w");
    QVERIFY(f);
    std::fputs("x", f);
    std::fclose(f);

    struct Case {
        bool hidden, dirs, unspellable;
        qint64 minSize;
    };
    for (const Case& k : {Case{true, false, false, 0}, Case{false, false, true, 1}, Case{true, true, true, 0},
                          Case{false, true, false, 6}}) {
        kplat::WalkOptions opt;
        opt.includeHidden = k.hidden;
        opt.includeDirs = k.dirs;
        opt.skipUnspellable = k.unspellable;
        opt.minFileSize = k.minSize;
        const QStringList want = sequential(root, opt);
        QVERIFY(want.size() > 1000);
        int chunks = 0;
        const QStringList got = streamed(root, opt, &chunks);
        QCOMPARE(got.size(), want.size());
        for (int i = 0; i < want.size(); ++i)
            QCOMPARE(got.at(i), want.at(i));
        QVERIFY(chunks >= 2);
    }
}

void TestWalkStream::droppedHalfWay()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QString root = m.path(QStringLiteral("D:\\big"));
    for (int i = 0; i < 20000; ++i)
        QVERIFY(m.writeFileOfSize(root + QStringLiteral("/d%1/f%2").arg(i / 100).arg(i), 1));
    // Dropped after its first chunk, the walk is stopped rather than run to
    // its end: its threads end here, with most of the 200 folders never
    // entered (the walk is at most a few chunks ahead of its reader).
    std::atomic<int> entered{0};
    {
        kplat::WalkOptions counting;
        counting.enterDir = [&entered](const QString&) {
            ++entered;
            return true;
        };
        kplat::WalkStream s(root, counting);
        kplat::WalkChunk c;
        QVERIFY(s.nextChunk(&c));
        QVERIFY(!c.records.empty());
    }
    const int enteredAtDrop = entered;
    QVERIFY2(enteredAtDrop < 200, qPrintable(QString::number(enteredAtDrop)));
    // A caller's stop flag ends it as well: the walk is at most a few chunks
    // ahead of its reader, so it cannot have gone through the tree.
    std::atomic_bool stop{false};
    kplat::WalkOptions opt;
    opt.stop = &stop;
    kplat::WalkStream s(root, opt);
    kplat::WalkChunk c;
    QVERIFY(s.nextChunk(&c));
    stop = true;
    int total = int(c.records.size());
    while (s.nextChunk(&c))
        total += int(c.records.size());
    QVERIFY2(total < 20000, qPrintable(QString::number(total)));
}

QTEST_GUILESS_MAIN(TestWalkStream)
#include "tst_walkstream.moc"

// The WeChat scan's whole result on a tree with every kind of name the rules
// look at (each category's folders and suffixes in mixed case, CJK names,
// backslashes inside names, suffixes beyond ASCII, hidden and empty files,
// names the path text cannot spell, links, deep folders, thousands of files
// of equal sizes): compared entry by entry with a result worked out here from
// a plain walk and the classification rule written out again. Also: a scan
// stopped half way (cancel, interruption) and started again.

#include "platform/files.h"
#include "tests/support/joinedthread.h"
#include "tests/support/testmachine.h"
#include "wechat/wechatscan.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

const QString kDocs = QStringLiteral("C:\\Users\\tester\\Documents");

// The rule, restated: the path below the data root in lower case ("/"
// separators, a backslash counting as one), its folder names first, then the
// file's suffix.
QString expectedCategory(const QString& path, const QString& root)
{
    QString p = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString r = QDir::cleanPath(root);
    const QString clean = QDir::cleanPath(p);
    if (clean.startsWith(r + QLatin1Char('/'), Qt::CaseInsensitive))
        p = clean.mid(r.size());
    p = p.toLower();
    auto has = [&p](const QStringList& parts) {
        for (const QString& x : parts)
            if (p.contains(QLatin1Char('/') + x + QLatin1Char('/')))
                return true;
        return false;
    };
    if (has({"sns", "moments", "favorite"}))
        return QStringLiteral("moments_privacy");
    if (has({"xlog", "logs", "log"}))
        return QStringLiteral("log_files");
    if (has({"cache", "temp"}))
        return QStringLiteral("cache_files");
    if (has({"msgattach", "file", "files"}))
        return QStringLiteral("recv_files");
    const QString s = QFileInfo(path).suffix().toLower();
    if (QStringList{"jpg", "jpeg", "png", "gif", "bmp", "webp", "heic"}.contains(s))
        return QStringLiteral("chat_images");
    if (QStringList{"mp4", "mov", "avi", "mkv", "flv", "wmv", "m4v"}.contains(s))
        return QStringLiteral("video_files");
    return QStringLiteral("recv_files");
}

// The result a scan of root must give: the non-empty, visible, spellable
// regular files in the order of one sequential walk, classified, each
// category's files largest first with equal sizes in walk order.
WeChatCleanScanResult expectedResult(const QString& root)
{
    QHash<QString, QList<WeChatFileEntry>> files;
    kplat::WalkOptions opt;
    opt.includeHidden = false;
    opt.skipUnspellable = true;
    opt.minFileSize = 1;
    kplat::walkFiles(root, [&](const kplat::FileEntry& f) {
        WeChatFileEntry e;
        e.absolutePath = f.path;
        e.fileName = QFileInfo(f.path).fileName();
        e.size = f.size;
        e.selected = false;
        files[expectedCategory(f.path, root)].append(e);
        return true;
    }, opt);
    WeChatCleanScanResult r;
    for (const QString& key : weChatCategoryOrder()) {
        WeChatCategory c = makeWeChatCategory(key);
        c.files = files.value(key);
        std::stable_sort(c.files.begin(), c.files.end(),
                         [](const WeChatFileEntry& a, const WeChatFileEntry& b) { return a.size > b.size; });
        for (const WeChatFileEntry& f : c.files)
            c.totalBytes += f.size;
        c.fileCount = c.files.size();
        r.totalBytes += c.totalBytes;
        r.categories.append(c);
    }
    return r;
}

// The same files as Qt's own iterator finds them (path and size), to keep
// the sequential walk above honest about which files there are.
QSet<QString> iteratorFiles(const QString& root)
{
    QSet<QString> out;
    QDirIterator it(root, QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo fi(path);
        // A name the text cannot spell comes back as another name.
        if (!fi.exists() || fi.size() <= 0)
            continue;
        out.insert(path + QLatin1Char('|') + QString::number(fi.size()));
    }
    return out;
}

QSet<QString> resultFiles(const WeChatCleanScanResult& r)
{
    QSet<QString> out;
    for (const WeChatCategory& c : r.categories)
        for (const WeChatFileEntry& f : c.files)
            out.insert(f.absolutePath + QLatin1Char('|') + QString::number(f.size));
    return out;
}

struct Run {
    int progress = 0;
    QList<WeChatCleanScanResult> finished;
};

Run runWorker(WeChatScanWorker& worker)
{
    Run run;
    auto p = QObject::connect(&worker, &WeChatScanWorker::progress, [&] { ++run.progress; });
    auto f = QObject::connect(&worker, &WeChatScanWorker::finished,
                              [&](const WeChatCleanScanResult& r) { run.finished << r; });
    worker.startScan();
    QElapsedTimer t;
    t.start();
    while (run.finished.isEmpty() && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QObject::disconnect(p);
    QObject::disconnect(f);
    return run;
}

QString describe(const WeChatFileEntry& e)
{
    return QStringLiteral("%1 | %2 | %3 | %4").arg(e.absolutePath, e.fileName).arg(e.size).arg(e.selected);
}

void compareResults(const WeChatCleanScanResult& got, const WeChatCleanScanResult& want)
{
    QCOMPARE(got.categories.size(), want.categories.size());
    for (int i = 0; i < want.categories.size(); ++i) {
        const WeChatCategory& g = got.categories.at(i);
        const WeChatCategory& w = want.categories.at(i);
        QCOMPARE(g.key, w.key);
        QCOMPARE(g.label, w.label);
        QCOMPARE(g.icon, w.icon);
        QCOMPARE(g.selected, false);
        QCOMPARE(g.files.size(), w.files.size());
        for (int j = 0; j < w.files.size(); ++j)
            QCOMPARE(describe(g.files.at(j)), describe(w.files.at(j)));
        QCOMPARE(g.fileCount, w.fileCount);
        QCOMPARE(g.totalBytes, w.totalBytes);
    }
    QCOMPARE(got.totalBytes, want.totalBytes);
    QCOMPARE(got.selectedBytes, qint64(0));
}

} // namespace

class TestWeChatScanResult : public QObject {
    Q_OBJECT

private slots:
    void wholeResultOfEveryKindOfName();
    void stoppedScansAndAFreshStart();
};

void TestWeChatScanResult::wholeResultOfEveryKindOfName()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QString root = m.path(kDocs + QStringLiteral("\\WeChat Files"));
    const QString a = root + QStringLiteral("/wxid_a");
    const QString fs = a + QStringLiteral("/FileStorage");
    int n = 0;
    int listed = 0;   // files the scan must list
    auto file = [&](const QString& path, qint64 size = -1) {
        // Sizes repeat, so equal sizes meet in every category.
        QVERIFY2(m.writeFileOfSize(path, size >= 0 ? size : 100 + (n++ % 7) * 10), qPrintable(path));
        if (size != 0)
            ++listed;
    };
    auto leftOut = [&](const QString& path, qint64 size) { QVERIFY2(m.writeFileOfSize(path, size), qPrintable(path)); };
    // Each category's folders, in mixed case, and names that only look alike.
    for (const char* p : {"/Sns/Cache/a.jpg", "/Moments/x.mp4", "/FAVORITE/f.dat", "/sns/deep/er/still.png"})
        file(fs + QLatin1String(p));
    for (const char* p : {"/xlog/1.xlog", "/Logs/l.txt", "/LOG/app.jpg", "/catalog/c.txt", "/logbook/b.mp4"})
        file(a + QLatin1String(p));
    for (const char* p : {"/Cache/2026-11/p.jpg", "/TEMP/t.png", "/temporary/t.png", "/CacheX/y.gif"})
        file(fs + QLatin1String(p));
    for (const char* p : {"/MsgAttach/9f/Image/a.jpg", "/File/doc.pdf", "/files/z.mp4", "/Files2/y.jpg"})
        file(fs + QLatin1String(p));
    // Suffixes: listed ones in any case, unlisted, none, several dots, a
    // trailing dot, a suffix longer than any listed one.
    for (const char* p : {"a.jpg", "b.JPEG", "c.Png", "d.gif", "e.bmp", "f.webp", "g.HEIC", "h.dat", "noext",
                          "multi.dots.jpg", "trailingdot.", "long.jpegx", "v.mp4", "v.MOV", "v.avi", "v.mkv",
                          "v.flv", "v.wmv", "v.M4V", "jpg"})
        file(fs + QStringLiteral("/Image/2026-11/") + QLatin1String(p));
    // Beyond ASCII: CJK folders and names; a Kelvin sign whose lower case is
    // a plain k; full-width letters that stay what they are.
    file(fs + QStringLiteral("/图片/照片.JPG"));
    file(fs + QStringLiteral("/视频/电影.mp4"));
    file(fs + QStringLiteral("/缓存/Cache/缓存.jpg"));
    file(fs + QStringLiteral("/日志/记录.txt"));
    file(fs + QStringLiteral("/Video/clip.m") + QChar(0x212A) + QStringLiteral("v"));
    file(fs + QStringLiteral("/Video/full.") + QString::fromUtf8("ｊｐｇ"));
    file(fs + QStringLiteral("/Video/") + QChar(0x0130) + QStringLiteral("mage.GIF"));
    // Backslashes in names count as separators for the rules.
    file(fs + QStringLiteral("/Image/a\\Sns\\b.jpg"));
    file(fs + QStringLiteral("/Image/up..\\..\\Cache\\x.jpg"));
    file(fs + QStringLiteral("/Image/dir\\log/f.jpg"));
    file(fs + QStringLiteral("/Image/back\\slash.mp4"));
    // At the root and deep down.
    file(root + QStringLiteral("/top.jpg"));
    file(root + QStringLiteral("/top-no-rule.bin"));
    QString deep = a;
    for (int i = 0; i < 30; ++i)
        deep += QStringLiteral("/d%1").arg(i);
    file(deep + QStringLiteral("/bottom.webp"));
    // Left out: hidden files and folders, empty files, links, a name the
    // text cannot spell.
    leftOut(fs + QStringLiteral("/Image/.hidden.jpg"), 10);
    leftOut(fs + QStringLiteral("/Image/.jpg.txt"), 10);
    leftOut(fs + QStringLiteral("/Image/..\\Sns\\x.jpg"), 10);
    leftOut(fs + QStringLiteral("/.cache/in-hidden.jpg"), 10);
    leftOut(fs + QStringLiteral("/Image/zero.jpg"), 0);
    QVERIFY(QFile::link(fs + QStringLiteral("/Image/a.jpg"), fs + QStringLiteral("/Image/link.jpg")));
    QVERIFY(QFile::link(fs + QStringLiteral("/Sns"), fs + QStringLiteral("/Image/linkdir")));
    const QByteArray bad = QFile::encodeName(fs + QStringLiteral("/Image/")) + QByteArray("bad\xff.jpg");
    // The machine's clean-up goes by names it can spell.
    struct Unlink {
        QByteArray path;
        ~Unlink() { ::unlink(path.constData()); }
    } unlinkBad{bad};
    {
        FILE* raw = std::fopen(bad.constData(), "w");
        QVERIFY(raw);
        std::fputs("not empty", raw);
        std::fclose(raw);
    }
    // Thousands of files of a few sizes in several folders: the walk hands
    // them over in many parts, and equal sizes must keep the walk's order
    // across those parts.
    for (int i = 0; i < 3000; ++i) {
        const QString dir = QStringList{"/Image/2025-0", "/Cache/2025-0", "/Video/2025-0", "/File/2025-0"}.at(i % 4);
        file(fs + dir + QString::number(i % 3) + QStringLiteral("/n%1.%2").arg(i).arg(i % 5 == 0 ? "mp4" : "jpg"),
             1 + (i * 7) % 5);
    }

    const WeChatCleanScanResult want = expectedResult(root);
    // The reference knows the files Qt's iterator knows, no more, no fewer.
    QCOMPARE(resultFiles(want), iteratorFiles(root));
    int total = 0;
    for (const WeChatCategory& c : want.categories) {
        total += c.fileCount;
        QVERIFY2(c.fileCount > 0, qPrintable(c.key));
    }
    QCOMPARE(total, listed);

    WeChatScanWorker worker;
    const Run run = runWorker(worker);
    QCOMPARE(run.finished.size(), 1);
    QCOMPARE(run.progress, total / WeChatScanWorker::kBatchFiles + 1);
    compareResults(run.finished.first(), want);

    // The same worker again: the same result.
    const Run again = runWorker(worker);
    QCOMPARE(again.finished.size(), 1);
    compareResults(again.finished.first(), want);
}

void TestWeChatScanResult::stoppedScansAndAFreshStart()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QString root = m.path(kDocs + QStringLiteral("\\WeChat Files"));
    for (int i = 0; i < 6000; ++i)
        QVERIFY(m.writeFileOfSize(root + QStringLiteral("/wxid/FileStorage/Image/%1/f%2.jpg").arg(i / 500).arg(i),
                                  1 + i % 13));
    const WeChatCleanScanResult want = expectedResult(root);

    // A cancel after the first batch: no result, no further batch; the
    // worker can be deleted at once.
    {
        auto* worker = new WeChatScanWorker;
        int progress = 0, finished = 0;
        QObject::connect(worker, &WeChatScanWorker::progress, [&] {
            if (++progress == 1)
                QMetaObject::invokeMethod(worker, "cancel", Qt::QueuedConnection);
        });
        QObject::connect(worker, &WeChatScanWorker::finished, [&] { ++finished; });
        worker->startScan();
        QTest::qWait(300);
        QCOMPARE(progress, 1);
        QCOMPARE(finished, 0);
        delete worker;
    }

    // An interruption of the scan's thread: the scan ends at its next batch
    // with what it found so far, every figure agreeing with its files.
    {
        QList<WeChatCleanScanResult> results;
        int progress = 0;
        ktest::JoinedThread thread;
        auto* worker = new WeChatScanWorker;
        worker->moveToThread(thread.thread());
        QObject::connect(thread.thread(), &QThread::started, worker, &WeChatScanWorker::startScan);
        QObject::connect(worker, &WeChatScanWorker::progress, worker, [&] {
            if (++progress == 2)
                thread.requestInterruption();
        }, Qt::DirectConnection);
        QObject::connect(worker, &WeChatScanWorker::finished, worker, [&](const WeChatCleanScanResult& r) {
            results << r;
            thread.quit();
        }, Qt::DirectConnection);
        QObject::connect(thread.thread(), &QThread::finished, worker, &QObject::deleteLater);
        thread.start();
        QVERIFY(thread.wait(30000));
        QCOMPARE(results.size(), 1);
        QCOMPARE(progress, 2);
        const WeChatCleanScanResult& r = results.first();
        int files = 0;
        qint64 bytes = 0;
        for (const WeChatCategory& c : r.categories) {
            QCOMPARE(c.files.size(), c.fileCount);
            qint64 sum = 0;
            for (int i = 0; i < c.files.size(); ++i) {
                sum += c.files.at(i).size;
                if (i > 0)
                    QVERIFY(c.files.at(i - 1).size >= c.files.at(i).size);
            }
            QCOMPARE(sum, c.totalBytes);
            files += c.fileCount;
            bytes += sum;
        }
        QCOMPARE(files, 2 * WeChatScanWorker::kBatchFiles);
        QCOMPARE(r.totalBytes, bytes);
    }

    // A worker whose scan was cancelled starts over and gives everything.
    {
        WeChatScanWorker worker;
        int progress = 0;
        bool cancelled = false;
        auto c = QObject::connect(&worker, &WeChatScanWorker::progress, [&] {
            if (++progress == 3) {
                QMetaObject::invokeMethod(&worker, [&] {
                    worker.cancel();
                    cancelled = true;
                }, Qt::QueuedConnection);
            }
        });
        worker.startScan();
        QTRY_VERIFY_WITH_TIMEOUT(cancelled, 60000);
        QObject::disconnect(c);
        QCOMPARE(progress, 3);
        const Run run = runWorker(worker);
        QCOMPARE(run.finished.size(), 1);
        compareResults(run.finished.first(), want);
    }
}

QTEST_GUILESS_MAIN(TestWeChatScanResult)
#include "tst_wechatscanresult.moc"

// Shell links: our writer's output read back, each field changed alone on a
// shortcut of a foreign shape (8-bit strings, variables, blocks we do not
// know) with every other byte kept, bad input refused, and a fuzz-style pass
// over mutated shortcuts.

#include "platform/files.h"
#include "platform/shelllinks.h"
#include "platform/sysinfo.h"
#include "tests/support/pipes.h"
#include "tests/support/testmachine.h"

#include <QRandomGenerator>
#include <QtTest>

using kplat::ShellLink;

namespace {

QByteArray le16(quint16 v)
{
    return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char(v >> 8));
}

QByteArray le32(quint32 v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

QByteArray counted(const QString& text)
{
    const QByteArray ansi = kplat::toAnsiCodePage(text);
    return le16(quint16(ansi.size())) + ansi;
}

QByteArray envBlock(quint32 signature, const QString& text)
{
    const QByteArray ansi = kplat::toAnsiCodePage(text);
    QByteArray unicode;
    for (const QChar c : text)
        unicode += le16(c.unicode());
    return le32(0x314) + le32(signature) + ansi + QByteArray(260 - ansi.size(), '\0') + unicode
         + QByteArray(520 - unicode.size(), '\0');
}

const QByteArray kTracker = le32(0x60) + le32(0xA0000003) + le32(0x58) + le32(0) + QByteArray("desktop-1\0\0\0\0\0\0\0", 16)
                          + QByteArray(64, char(0x5A));
const QByteArray kUnknown = le32(0x10) + le32(0xC0FFEE01) + QByteArray("12345678", 8);
const QByteArray kKnownFolder = le32(0x1C) + le32(0xA000000B) + QByteArray(16, char(0x11)) + le32(0x14);

struct Foreign {
    QString arguments = QStringLiteral("-start \"C:\\Program Files\\Foo\\data\"");
    QString workingDirectory = QStringLiteral("C:\\Program Files\\Foo");
    QString iconLocation = QStringLiteral("%ProgramFiles%\\Foo\\foo.ico");
    quint32 iconIndex = 3;
};

// A shortcut as another program might have written it: 8-bit strings, the
// target with variables, link information in its short form, an item-ID list
// of items we cannot read, tracker data, a known-folder block, a block of
// nobody's, a terminal block and bytes after it.
QByteArray foreignLink(const Foreign& f = Foreign())
{
    const quint32 flags = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x200 | 0x4000;
    QByteArray h = le32(0x4C) + QByteArray("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16)
                 + le32(flags) + le32(0x20) + QByteArray(24, char(0x7B)) + le32(1234) + le32(f.iconIndex) + le32(7)
                 + le16(0x0241) + le16(0) + le32(0) + le32(0);
    const QByteArray ids = le16(0x14) + QByteArray(1, char(0x1F)) + QByteArray(1, char(0x50)) + QByteArray(16, char(0x42))
                         + le16(0x08) + QByteArray("\x00\x99\x98\x97\x96\x95", 6) + le16(0);
    const QByteArray volume = le32(0x14) + le32(3) + le32(0xABCD1234) + le32(0x10) + QByteArray("Sys\0", 4);
    const QByteArray base = QByteArray("C:\\Program Files\\") + '\0';
    const QByteArray suffix = QByteArray("Foo\\foo.exe") + '\0';
    QByteArray info = le32(0) + le32(0x1C) + le32(1) + le32(0x1C) + le32(0x1C + volume.size()) + le32(0)
                    + le32(0x1C + volume.size() + base.size()) + volume + base + suffix;
    info.replace(0, 4, le32(quint32(info.size())));
    return h + le16(quint16(ids.size())) + ids + info + counted(QStringLiteral("Foo 工具"))
         + counted(QStringLiteral("..\\..\\..\\Program Files\\Foo\\foo.exe")) + counted(f.workingDirectory)
         + counted(f.arguments) + counted(f.iconLocation) + envBlock(0xA0000001, QStringLiteral("%ProgramFiles%\\Foo\\foo.exe"))
         + envBlock(0xA0000007, f.iconLocation) + kTracker + kKnownFolder + kUnknown + le32(0) + QByteArray("xyz");
}

ShellLink fields(const QString& target, const QString& args, const QString& wd, const QString& icon, int index)
{
    ShellLink l;
    l.targetPath = target;
    l.arguments = args;
    l.workingDirectory = wd;
    l.iconLocation = icon;
    l.iconIndex = index;
    return l;
}

QByteArray written(const ShellLink& l, const QByteArray& original = QByteArray(), const QString& at = QString())
{
    const auto b = kplat::writeShellLink(l, original, at);
    return b ? *b : QByteArray();
}

ShellLink parsed(const QByteArray& b)
{
    const auto l = kplat::parseShellLink(b);
    return l ? *l : fields(QStringLiteral("<refused>"), {}, {}, {}, -1);
}

} // namespace

Q_DECLARE_METATYPE(ShellLink)

class TestShellLinks : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void foreignFieldChangedAlone();
    void foreignTargetChanged();
    void badInputRefused();
    void fuzzMutatedLinks();
    void files();
};

void TestShellLinks::roundTrip_data()
{
    QTest::addColumn<ShellLink>("link");
    QTest::addColumn<ShellLink>("changed");
    const ShellLink base = fields(QStringLiteral("C:\\Program Files\\Foo\\foo.exe"), QStringLiteral("--tray"),
                                  QStringLiteral("C:\\Program Files\\Foo"), QStringLiteral("C:\\Program Files\\Foo\\foo.exe"), 0);
    ShellLink t = base;
    t.targetPath = QStringLiteral("D:\\软件搬家文件夹\\Foo\\foo.exe");
    QTest::newRow("target") << base << t;
    ShellLink a = base;
    a.arguments = QStringLiteral("\"D:\\Data\\x y.txt\" /q");
    QTest::newRow("arguments") << base << a;
    ShellLink a0 = base;
    a0.arguments.clear();
    QTest::newRow("arguments removed") << base << a0;
    ShellLink w = base;
    w.workingDirectory = QStringLiteral("D:\\工作");
    QTest::newRow("working folder") << base << w;
    ShellLink i = base;
    i.iconLocation = QStringLiteral("D:\\Foo\\icons.dll");
    QTest::newRow("icon location") << base << i;
    ShellLink n = base;
    n.iconIndex = -17;
    QTest::newRow("icon index") << base << n;
    ShellLink e = base;
    e.targetPath = QStringLiteral("%ProgramFiles%\\Foo\\foo.exe");
    QTest::newRow("target with variables") << base << e;
    ShellLink empty;
    QTest::newRow("from nothing to a folder target")
        << empty << fields(QStringLiteral("C:\\Users\\tester\\Documents"), {}, {}, {}, 0);
    QTest::newRow("drive root target") << base << fields(QStringLiteral("D:\\"), base.arguments, base.workingDirectory,
                                                         base.iconLocation, 0);
}

void TestShellLinks::roundTrip()
{
    QFETCH(ShellLink, link);
    QFETCH(ShellLink, changed);
    ktest::TestMachine m;
    const QByteArray first = written(link);
    QVERIFY(!first.isEmpty());
    QCOMPARE(parsed(first), link);
    // Writing the fields it holds gives the very same bytes.
    QCOMPARE(written(link, first), first);
    const QByteArray second = written(changed, first);
    QVERIFY(!second.isEmpty());
    QCOMPARE(parsed(second), changed);
    // And back again.
    QCOMPARE(parsed(written(link, second)), link);
}

void TestShellLinks::foreignFieldChangedAlone()
{
    ktest::TestMachine m;
    const QByteArray original = foreignLink();
    const ShellLink read = parsed(original);
    QCOMPARE(read, fields(QStringLiteral("%ProgramFiles%\\Foo\\foo.exe"), Foreign().arguments, Foreign().workingDirectory,
                          Foreign().iconLocation, 3));
    QCOMPARE(written(read, original), original);

    // Each field alone: the result is the shortcut that has only that field
    // different, to the byte.
    Foreign f;
    f.arguments = QStringLiteral("-start \"D:\\软件搬家文件夹\\Foo\\data\"");
    ShellLink l = read;
    l.arguments = f.arguments;
    QCOMPARE(written(l, original), foreignLink(f));

    f = Foreign();
    f.workingDirectory = QStringLiteral("D:\\软件搬家文件夹\\Foo");
    l = read;
    l.workingDirectory = f.workingDirectory;
    QCOMPARE(written(l, original), foreignLink(f));

    f = Foreign();
    f.iconLocation = QStringLiteral("D:\\软件搬家文件夹\\Foo\\foo.ico");
    l = read;
    l.iconLocation = f.iconLocation;
    QCOMPARE(written(l, original), foreignLink(f));   // its variable block follows

    f = Foreign();
    f.iconIndex = 9;
    l = read;
    l.iconIndex = 9;
    QCOMPARE(written(l, original), foreignLink(f));

    // A text the shortcut's 8-bit strings cannot hold is refused, not mangled.
    l = read;
    l.arguments = QStringLiteral("\U0001F600");
    QVERIFY(!kplat::writeShellLink(l, original));
}

void TestShellLinks::foreignTargetChanged()
{
    ktest::TestMachine m;
    const QByteArray original = foreignLink();
    ShellLink l = parsed(original);
    l.targetPath = QStringLiteral("D:\\软件搬家文件夹\\Foo\\foo.exe");
    const QByteArray out = written(l, original, QStringLiteral("C:\\Users\\tester\\Desktop\\Foo.lnk"));
    QVERIFY(!out.isEmpty());
    QCOMPARE(parsed(out), l);
    // Tracker data, the unknown block, the name and the bytes after the end
    // stay; the known-folder block pointed into the old item list and goes.
    QVERIFY(out.contains(kTracker));
    QVERIFY(out.contains(kUnknown));
    QVERIFY(out.endsWith(le32(0) + QByteArray("xyz")));
    QVERIFY(out.contains(counted(QStringLiteral("Foo 工具"))));
    QVERIFY(!out.contains(kKnownFolder));
    // The variables' block is gone with the variables; the relative path is
    // worked out again (another drive: none).
    QVERIFY(!out.contains(envBlock(0xA0000001, QStringLiteral("%ProgramFiles%\\Foo\\foo.exe"))));
    QVERIFY(!out.contains(kplat::toAnsiCodePage(QStringLiteral("..\\..\\..\\Program Files"))));
    QVERIFY(out.left(0x4C).mid(0x18) == original.left(0x4C).mid(0x18));   // times, size, hot key kept

    // On the same drive the relative path is kept up to date.
    l.targetPath = QStringLiteral("C:\\Apps\\Foo\\foo.exe");
    const QByteArray same = written(l, original, QStringLiteral("C:\\Users\\tester\\Desktop\\Foo.lnk"));
    QVERIFY(same.contains(counted(QStringLiteral("..\\..\\..\\Apps\\Foo\\foo.exe"))));
    QCOMPARE(parsed(same).targetPath, l.targetPath);
}

void TestShellLinks::badInputRefused()
{
    ktest::TestMachine m;
    const QByteArray good = written(fields(QStringLiteral("C:\\Foo\\foo.exe"), QStringLiteral("-a"), QStringLiteral("C:\\Foo"),
                                           QStringLiteral("C:\\Foo\\foo.exe"), 0));
    QVERIFY(kplat::parseShellLink(good));
    // Every cut that ends inside a structure is refused; none crashes.
    for (int n = 0; n < good.size(); ++n) {
        const auto r = kplat::parseShellLink(good.left(n));
        QVERIFY2(!r || n >= good.size() - 4, qPrintable(QStringLiteral("cut at %1").arg(n)));
    }
    auto withAt = [&](int at, const QByteArray& bytes) {
        QByteArray b = good;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    QVERIFY(!kplat::parseShellLink(withAt(0, le32(0x4D))));            // header size
    QVERIFY(!kplat::parseShellLink(withAt(4, QByteArray(1, 'x'))));    // class id
    QVERIFY(!kplat::parseShellLink(withAt(0x4C, le16(0xFFFF))));       // item list past the end
    const int infoAt = 0x4C + 2 + int(quint8(good.at(0x4C)) | (quint8(good.at(0x4D)) << 8));
    QVERIFY(!kplat::parseShellLink(withAt(infoAt, le32(0x7FFFFFF0))));   // link information past the end
    QVERIFY(!kplat::parseShellLink(withAt(infoAt + 28, le32(0x7FFFFFF0))));   // an offset past it
    QVERIFY(!kplat::parseShellLink(good.left(good.size() - 4) + le32(0x10) + le32(0xA0000009)));   // a block past the end
    QVERIFY(!kplat::parseShellLink(good.left(good.size() - 4) + le32(0x7FFFFFFF)));
    QVERIFY(!kplat::parseShellLink(good + QByteArray(kplat::kMaxShellLinkBytes, '\0')));
    QVERIFY(!kplat::parseShellLink(QByteArray()));
}

// Random damage to shortcuts of both shapes: whatever parses writes back to
// the same bytes, and takes a new target or argument when asked.
void TestShellLinks::fuzzMutatedLinks()
{
    ktest::TestMachine m;
    const QList<QByteArray> seeds = {
        foreignLink(),
        written(fields(QStringLiteral("C:\\Program Files\\Foo\\foo.exe"), QStringLiteral("-x"),
                       QStringLiteral("C:\\Program Files\\Foo"), QStringLiteral("C:\\Program Files\\Foo\\foo.exe,2"), 2)),
        written(fields(QStringLiteral("%windir%\\notepad.exe"), {}, {}, {}, 0)),
    };
    QRandomGenerator rng(20240611);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        QByteArray b = seeds.at(round % seeds.size());
        const int edits = 1 + int(rng.bounded(4));
        for (int e = 0; e < edits && !b.isEmpty(); ++e) {
            const int at = int(rng.bounded(b.size()));
            switch (rng.bounded(5)) {
            case 0:
                b[at] = char(rng.bounded(256));
                break;
            case 1:
                b[at] = char(b.at(at) ^ (1 << rng.bounded(8)));
                break;
            case 2:
                b.replace(at, qMin(4, b.size() - at), le32(rng.bounded(2) ? 0xFFFFFFFF : rng.generate() & 0xFFFF));
                break;
            case 3:
                b.truncate(at);
                break;
            default:
                b.insert(at, QByteArray(int(rng.bounded(8)) + 1, char(rng.bounded(256))));
                break;
            }
        }
        const auto l = kplat::parseShellLink(b);
        if (!l)
            continue;
        ++accepted;
        QCOMPARE(written(*l, b), b);
        ShellLink changed = *l;
        changed.targetPath = QStringLiteral("D:\\X\\y.exe");
        changed.arguments = QStringLiteral("--moved");
        if (const auto out = kplat::writeShellLink(changed, b)) {
            const auto again = kplat::parseShellLink(*out);
            QVERIFY(again);
            QCOMPARE(again->targetPath, changed.targetPath);
            QCOMPARE(again->arguments, changed.arguments);
        }
    }
    QVERIFY(accepted > 100);   // the mutations reach the deep parts too
}

void TestShellLinks::files()
{
    ktest::TestMachine m;
    const QString path = m.path(QStringLiteral("C:\\Users\\tester\\Desktop\\Foo.lnk"));
    QVERIFY(m.makeDir(QFileInfo(path).path()));
    const ShellLink l = fields(QStringLiteral("C:\\Program Files\\Foo\\foo.exe"), {}, QStringLiteral("C:\\Program Files\\Foo"),
                               QStringLiteral("C:\\Program Files\\Foo\\foo.exe"), 0);
    QVERIFY(kplat::saveShellLink(path, l));
    ShellLink back;
    QVERIFY(kplat::loadShellLink(path, &back));
    QCOMPARE(back, l);
    ShellLink moved = l;
    moved.workingDirectory = QStringLiteral("D:\\Foo");
    QVERIFY(kplat::saveShellLink(path, moved));
    QVERIFY(kplat::loadShellLink(path, &back));
    QCOMPARE(back, moved);

    // A link at the shortcut's name is neither read nor written through.
    const QString outside = m.path(QStringLiteral("C:\\outside.lnk"));
    QVERIFY(kplat::saveShellLink(outside, l));
    const QString linked = m.path(QStringLiteral("C:\\Users\\tester\\Desktop\\Linked.lnk"));
    QVERIFY(QFile::link(outside, linked));
    QVERIFY(!kplat::loadShellLink(linked, &back));
    QVERIFY(!kplat::saveShellLink(linked, moved));
    QVERIFY(kplat::loadShellLink(outside, &back));
    QCOMPARE(back, l);
    // Not a shortcut: refused.
    QVERIFY(m.writeFile(QStringLiteral("C:\\Users\\tester\\Desktop\\x.lnk"), "MZ not a link"));
    QVERIFY(!kplat::loadShellLink(m.path(QStringLiteral("C:\\Users\\tester\\Desktop\\x.lnk")), &back));
    // A pipe at the shortcut's name is refused at once, never waited on.
    const QString pipe = m.path(QStringLiteral("C:\\Users\\tester\\Desktop\\Pipe.lnk"));
    QVERIFY(ktest::makePipe(pipe));
    bool loaded = true;
    QVERIFY(ktest::endsWithoutWriter(pipe, [&] { loaded = kplat::loadShellLink(pipe, &back); }));
    QVERIFY(!loaded);
}

QTEST_GUILESS_MAIN(TestShellLinks)
#include "tst_shelllinks.moc"

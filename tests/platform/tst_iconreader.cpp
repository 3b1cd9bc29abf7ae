// Icons read from programs and icon files: the demo machine's programs give
// back their own pictures, and hostile files give no icon, quickly.
#include "platform/fileicons.h"
#include "platform/iconreader.h"

#include "kit/ui/uihelpers.h"
#include "tools/demomachine/demoexe.h"

#include <QFileIconProvider>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

QList<QImage> artwork(const QString& key)
{
    QList<QImage> images;
    for (int side : {16, 32, 48, 256})
        images.append(demo::programArtwork(key, side));
    return images;
}

// An icon file of the same images: bitmaps below 48 pixels, PNG above.
QByteArray icoBytes(const QList<QImage>& images)
{
    QList<QByteArray> blobs;
    for (const QImage& img : images)
        blobs.append(img.width() >= 48 ? demo::exe::pngImage(img) : demo::exe::dibImage(img));
    QByteArray ico(6 + 16 * images.size(), '\0');
    demo::exe::put16(ico, 2, 1);
    demo::exe::put16(ico, 4, quint16(images.size()));
    for (int i = 0; i < images.size(); ++i) {
        const int e = 6 + 16 * i;
        demo::exe::put32(ico, e + 8, quint32(blobs[i].size()));
        demo::exe::put32(ico, e + 12, quint32(ico.size()));
        ico.append(blobs[i]);
        // The directory grew in front of nothing: offsets stay right because
        // each blob is appended after the whole directory.
    }
    return ico;
}

bool samePixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c)
            if (qAlpha(x.pixel(c, r)) != qAlpha(y.pixel(c, r))
                || (qAlpha(x.pixel(c, r)) == 255 && x.pixel(c, r) != y.pixel(c, r)))
                return false;
    return true;
}

quint32 rd32(const QByteArray& b, int at)
{
    return quint32(uchar(b[at])) | (quint32(uchar(b[at + 1])) << 8) | (quint32(uchar(b[at + 2])) << 16)
        | (quint32(uchar(b[at + 3])) << 24);
}

} // namespace

class IconReaderTest : public QObject {
    Q_OBJECT
private slots:
    void programGivesBackItsImages()
    {
        const QList<QImage> images = artwork(QStringLiteral("wechat"));
        const QByteArray exe = demo::programBytes(images);
        const QList<kplat::IconImage> read = kplat::iconImagesFromFileBytes(exe, 0);
        QCOMPARE(read.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(read[i].size, images[i].size());
            QVERIFY2(samePixels(kplat::iconImage(read[i]), images[i]), qPrintable(QString::number(i)));
        }
        // By id (a "file,-1" location) the same group; no second group.
        QCOMPARE(kplat::iconImagesFromFileBytes(exe, -1).size(), 4);
        QVERIFY(kplat::iconImagesFromFileBytes(exe, 1).isEmpty());
        QVERIFY(kplat::iconImagesFromFileBytes(exe, -2).isEmpty());
    }

    void iconFileGivesBackItsImages()
    {
        const QList<QImage> images = artwork(QStringLiteral("music"));
        const QList<kplat::IconImage> read = kplat::iconImagesFromFileBytes(icoBytes(images), 0);
        QCOMPARE(read.size(), 4);
        for (int i = 0; i < 4; ++i)
            QVERIFY(samePixels(kplat::iconImage(read[i]), images[i]));
    }

    // The pages ask the shared provider for a file's icon: a program shows
    // its own picture, and two programs differ.
    void pagesSeeTheProgramsOwnIcon()
    {
        QTemporaryDir dir;
        const QString chrome = dir.filePath(QStringLiteral("chrome.exe"));
        const QString wps = dir.filePath(QStringLiteral("ksolaunch.exe"));
        QString error;
        QVERIFY(demo::writeProgram(chrome, QStringLiteral("chrome"), 3 * 1024 * 1024, &error));
        QVERIFY(demo::writeProgram(wps, QStringLiteral("wps"), 64 * 1024, &error));
        const QImage a = sharedFileIconProvider().icon(QFileInfo(chrome)).pixmap(32, 32).toImage();
        const QImage b = sharedFileIconProvider().icon(QFileInfo(wps)).pixmap(32, 32).toImage();
        QVERIFY(samePixels(a, demo::programArtwork(QStringLiteral("chrome"), 32)));
        QVERIFY(samePixels(b, demo::programArtwork(QStringLiteral("wps"), 32)));
        QVERIFY(!samePixels(a, b));
    }

    void hostileBytesAreBounded_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("noIcon");
        const QByteArray exe = demo::programBytes(artwork(QStringLiteral("qq")));
        const int rsrc = 0x400;
        // Layout of the demo's resources with four images: root at 0, the
        // icon type at 32, the group type at 80, languages at 104, data
        // entries at 224.
        QByteArray loop = exe;
        demo::exe::put32(loop, rsrc + 16 + 8 + 4, 0x80000000u);
        QTest::newRow("group type is the root again") << loop << true;
        QByteArray selfLang = exe;
        demo::exe::put32(selfLang, rsrc + 80 + 16 + 4, 0x80000000u | 80u);
        QTest::newRow("group name points at its own directory") << selfLang << true;
        QByteArray hugeData = exe;
        for (int i = 0; i < 5; ++i)
            demo::exe::put32(hugeData, rsrc + 224 + 16 * i + 4, 0xffffffffu);
        QTest::newRow("every data entry claims 4 GB") << hugeData << true;
        QByteArray farData = exe;
        for (int i = 0; i < 5; ++i)
            demo::exe::put32(farData, rsrc + 224 + 16 * i, 0xfffffff0u);
        QTest::newRow("data far outside the section") << farData << true;
        QByteArray hugeCount = exe;
        demo::exe::put16(hugeCount, rsrc + 12, 0xffff);
        demo::exe::put16(hugeCount, rsrc + 14, 0xffff);
        QTest::newRow("root claims 131070 entries") << hugeCount << false;
        QByteArray hugeSection = exe;
        demo::exe::put32(hugeSection, 0x44 + 20 + 0xe0 + 40 + 16, 0x7ffffff0u);
        demo::exe::put32(hugeSection, 0x44 + 20 + 0xe0 + 40 + 8, 0x7ffffff0u);
        QTest::newRow("resource section claims 2 GB") << hugeSection << false;
        QByteArray badDir = exe;
        demo::exe::put32(badDir, 0x44 + 20 + 96 + 16, 0xfffffff0u);
        QTest::newRow("resource directory far outside") << badDir << true;
        QByteArray peOff = exe;
        demo::exe::put32(peOff, 0x3c, 0xfffffff0u);
        QTest::newRow("header offset outside") << peOff << true;
        QByteArray wide;
        {
            QImage img(16, 16, QImage::Format_ARGB32);
            img.fill(Qt::red);
            QByteArray dib = demo::exe::dibImage(img);
            demo::exe::put32(dib, 4, 100000);
            QByteArray ico(6 + 16, '\0');
            demo::exe::put16(ico, 2, 1);
            demo::exe::put16(ico, 4, 1);
            demo::exe::put32(ico, 6 + 8, quint32(dib.size()));
            demo::exe::put32(ico, 6 + 12, 22);
            wide = ico + dib;
        }
        QTest::newRow("bitmap 100000 pixels wide") << wide << true;
        QByteArray bigPng = icoBytes({demo::programArtwork(QStringLiteral("zip"), 48)});
        bigPng[int(rd32(bigPng, 6 + 12)) + 16] = char(0x7f);   // width 0x7f000030
        QTest::newRow("PNG header of a huge picture") << bigPng << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("only MZ") << QByteArray("MZ") << true;
    }

    // Nothing hangs or reads beyond the bytes; what is returned is whole.
    void hostileBytesAreBounded()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, noIcon);
        for (int index : {0, 1, -1, -7}) {
            const QList<kplat::IconImage> read = kplat::iconImagesFromFileBytes(bytes, index);
            if (noIcon)
                QVERIFY(read.isEmpty());
            for (const kplat::IconImage& img : read) {
                QVERIFY(img.size.width() <= kplat::kMaxIconSide && img.size.height() <= kplat::kMaxIconSide);
                QVERIFY(!kplat::iconImage(img).isNull());
            }
        }
    }

    // A file cut anywhere gives its whole icon or none of a cut image: never
    // a crash or an image read past the end.
    void everyCutOfAProgram()
    {
        const QByteArray exe = demo::programBytes(artwork(QStringLiteral("edge")));
        for (int cut = 0; cut < exe.size(); cut += 7) {
            const QList<kplat::IconImage> read = kplat::iconImagesFromFileBytes(exe.left(cut), 0);
            for (const kplat::IconImage& img : read)
                QVERIFY(!kplat::iconImage(img).isNull());
        }
    }

    void filesThatAreNoIcons()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("app.exe"));
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // A pipe that no one writes is never opened: the call comes back (a
        // reader of it would wait for a writer for ever).
        QVERIFY(kplat::fileIcon(fifo).isNull());
        QVERIFY(kplat::fileIcon(dir.path()).isNull());
        QVERIFY(kplat::fileIcon(dir.filePath(QStringLiteral("missing.exe"))).isNull());
        // A program without resources: the provider's generic icon, not nothing.
        const QString plain = dir.filePath(QStringLiteral("plain.exe"));
        {
            QFile f(plain);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'x'));
        }
        QVERIFY(kplat::fileIcon(plain).isNull());
        QVERIFY(!sharedFileIconProvider().icon(QFileInfo(plain)).isNull());
    }
};

QTEST_MAIN(IconReaderTest)
#include "tst_iconreader.moc"

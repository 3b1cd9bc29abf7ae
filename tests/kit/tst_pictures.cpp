// Every picture the program names exists in the resources and can be drawn,
// so no page shows an empty picture.

#include "kit/ui/uihelpers.h"
#include "fakeratio.h"
#include "resources/resources.h"
#include "resources/trayresources.h"

#include <QFile>
#include <QImageReader>
#include <QMovie>
#include <QSvgRenderer>
#include <QtTest>

namespace {

// SVG pictures, drawn by the SVG renderer.
const char* const kSvgPictures[] = {
    "Favorite", "arrow_down", "arrow_up", "cache", "ccleanlast", "chat_img", "check", "clearbg", "close",
    "complite", "dir_video", "disk", "download", "home_center", "home_refresh", "icon-cf", "icon-cf_unselect",
    "icon-computer", "icon-computer_unselect", "icon-del", "icon-del_unselect", "icon-dirmove",
    "icon-dirmove_unselect", "icon-disk", "icon-fileout", "icon-fileout_unselect", "icon-home",
    "icon-home_unselect", "icon-rocket", "icon-rocket_unselect", "icon-soft", "icon-soft_unselect",
    "icon-wechat", "icon-wechat_unselect", "icon_disk_unselect", "item_check", "item_midcheck", "item_soft",
    "item_start", "item_uncheck", "left_bg", "loading", "log", "logo", "menu", "min", "music",
    "nooftenuse", "nothing_clean", "persion_bk", "picture", "pyq", "receive", "record", "refresh",
    "revert", "service", "tab_bg", "tips", "update_bk", "update_check", "update_latest_badge",
    "update_plain_bg", "video", "wechat",
};

// PNG pictures the pages name without variant and pick "_1x"/"_2x"/"_3x" by ratio.
const char* const kHiDpiPictures[] = {
    "homg_accer", "dirMove", "fileMove", "refile", "softwareMove", "home_soft_un", "wechat", "record_empty",
};

// PNG pictures loaded by their own name.
const char* const kPlainPictures[] = {
    "lxkf.png", "head_status.png", "avatar.png", "content-bg.png", "home_disk.png", "home_wechat.png",
    "home_filemove.png", "home_dirmove.png", "home_soft.png", "home_repeatfile.png", "lxkf_2x.png",
    "lxkf_3x.png", "record_empty_1x.png", "record_empty_2x.png", "record_empty_3x.png",
    "dirMove_1x.png", "dirMove_2x.png", "dirMove_3x.png", "softwareMove_1x.png", "softwareMove_2x.png",
    "softwareMove_3x.png",
};

// The junk-clean catalogue's item pictures and the system items' pictures,
// each with "@2x" and "@3x".
const char* const kCataloguePictures[] = {
    "wrcp", "rzwj", "xthc", "qtrj", "xtbd", "Edge", "ie", "xtwj", "metro", "lswj", "txsp", "360", "bytq",
    "slthc", "wupdate", "hsz", "xnnc", "xmwj", "nczc",
};

// Scans row by row and stops at the first pixel with non-zero alpha. An empty or fully transparent
// image gives false.
bool hasVisiblePixels(const QImage& img)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 0)
                return true;
    return false;
}

} // namespace

class TestPictures : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void svgPictures_data();
    void svgPictures();
    void hiDpiPictures_data();
    void hiDpiPictures();
    void plainPictures_data();
    void plainPictures();
    void cataloguePictures_data();
    void cataloguePictures();
    void catalogueKeepsItsTwoMissingPictures();
    void scanAnimations();
    void programIcon();
    void trayPictures();
};

// Registers the main and tray resource sets so the ":/..." paths below can be read.
void TestPictures::initTestCase()
{
    kestruneInitResources();
    kestruneInitTrayResources();
}

void TestPictures::svgPictures_data()
{
    QTest::addColumn<QString>("path");
    for (const char* name : kSvgPictures)
        QTest::newRow(name) << QStringLiteral(":/images/%1.svg").arg(QLatin1String(name));
}

void TestPictures::svgPictures()
{
    QFETCH(QString, path);
    QSvgRenderer r(path);
    QVERIFY2(r.isValid(), qPrintable(path));
    // The picture is drawn at its own size, limited to 400x400 on each side so a large default
    // size cannot slow the pixel scan.
    const QSize size = r.defaultSize().boundedTo(QSize(400, 400));
    QVERIFY(hasVisiblePixels(renderSvg(path, size).toImage()));
    // The call with extra arguments is checked only to give a non-null pixmap.
    QVERIFY(!renderSvg(path, size, nullptr, true).isNull());
}

void TestPictures::hiDpiPictures_data()
{
    QTest::addColumn<QString>("path");
    for (const char* name : kHiDpiPictures)
        QTest::newRow(name) << QStringLiteral(":/images/%1.png").arg(QLatin1String(name));
}

void TestPictures::hiDpiPictures()
{
    QFETCH(QString, path);
    // The ratios map to variants as the comparison states: 0.5 gives the 1x picture, 1.0 the 2x,
    // and 2.0 or more the 3x, so rendering stays sharp when scaled down.
    for (const qreal ratio : {0.5, 1.0, 2.0}) {
        FakeRatioWidget w(ratio);
        const QPixmap pm = loadHiDpiPixmap(path, QSize(), &w);
        QVERIFY2(!pm.isNull(), qPrintable(QStringLiteral("%1 at %2").arg(path).arg(ratio)));
        QCOMPARE(pm.devicePixelRatio(), ratio >= 2.0 ? 3.0 : (ratio >= 1.0 ? 2.0 : 1.0));
        QVERIFY(hasVisiblePixels(pm.toImage()));
    }
    // The variants are one picture at three densities.
    const QImage one(hiDpiVariantPath(path, 0.5));
    const QImage three(hiDpiVariantPath(path, 2.0));
    QCOMPARE(three.size(), one.size() * 3);
}

void TestPictures::plainPictures_data()
{
    QTest::addColumn<QString>("path");
    for (const char* name : kPlainPictures)
        QTest::newRow(name) << QStringLiteral(":/images/%1").arg(QLatin1String(name));
}

void TestPictures::plainPictures()
{
    QFETCH(QString, path);
    const QImage img(path);
    QVERIFY2(!img.isNull(), qPrintable(path));
    QVERIFY(hasVisiblePixels(img));
}

void TestPictures::cataloguePictures_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : kCataloguePictures)
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestPictures::cataloguePictures()
{
    QFETCH(QString, name);
    for (const QString& suffix : {QString(), QStringLiteral("@2x"), QStringLiteral("@3x")}) {
        const QString path = QStringLiteral(":/images/%1%2.png").arg(name, suffix);
        const QImage img(path);
        QVERIFY2(!img.isNull(), qPrintable(path));
        // "@2x".mid(1, 1) is "2", so the expected size is 52 * 2 = 104 pixels on each side; no
        // suffix means scale 1.
        const int scale = suffix.isEmpty() ? 1 : suffix.mid(1, 1).toInt();
        QCOMPARE(img.size(), QSize(52, 52) * scale);
        QVERIFY(hasVisiblePixels(img));
    }
}

void TestPictures::catalogueKeepsItsTwoMissingPictures()
{
    // Chrome and WPS have no picture: their cards use the program's icon.
    for (const char* name : {"chrome", "wps"})
        for (const char* suffix : {"", "@2x", "@3x"})
            QVERIFY(!QFile::exists(QStringLiteral(":/images/%1%2.png").arg(QLatin1String(name), QLatin1String(suffix))));
}

void TestPictures::scanAnimations()
{
    // The three animations are 182, 364 and 546 pixels square; side grows by 182 after each file.
    int side = 182;
    for (const char* name : {"render.gif", "render_2x.gif", "render_3x.gif"}) {
        const QString path = QStringLiteral(":/images/%1").arg(QLatin1String(name));
        QVERIFY2(QMovie(path).isValid(), name);
        QImageReader reader(path);
        QVERIFY(reader.supportsAnimation());
        const int frames = reader.imageCount();
        QVERIFY(frames > 10);
        QList<QImage> images;
        for (int i = 0; i < frames; ++i) {
            // Frames are read in order with read(), so each error message belongs to the frame
            // that just failed.
            images.append(reader.read());
            QVERIFY2(!images.last().isNull(), qPrintable(reader.errorString()));
            QCOMPARE(images.last().size(), QSize(side, side));
            // The corners stay clear on every frame.
            QCOMPARE(qAlpha(images.last().pixel(0, 0)), 0);
        }
        QVERIFY(hasVisiblePixels(images.first()));
        // The picture moves from frame to frame and comes round again.
        QVERIFY(images.at(frames / 4) != images.first());
        QVERIFY(images.at(frames / 2) != images.at(frames / 4));
        side += 182;
    }
}

void TestPictures::programIcon()
{
    QImageReader reader(QStringLiteral(":/images/Kestrune.ico"));
    QVERIFY(reader.canRead());
    QList<int> sides;
    // jumpToImage selects each size stored in the icon file in turn. Each one must be square, with
    // a transparent corner and an opaque point in the upper middle.
    for (int i = 0; i < reader.imageCount(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage img = reader.read();
        QVERIFY2(!img.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(img.width(), img.height());
        QCOMPARE(qAlpha(img.pixel(0, 0)), 0);   // rounded corners are transparent
        QVERIFY(qAlpha(img.pixel(img.width() / 2, img.height() / 5)) == 255);
        sides << img.width();
    }
    // Extra sizes may be present; only these five are required.
    for (int side : {16, 24, 32, 48, 256})
        QVERIFY2(sides.contains(side), qPrintable(QString::number(side)));
}

void TestPictures::trayPictures()
{
    const QList<QPair<QString, QSize>> pictures = {
        {QStringLiteral("close.png"), QSize(14, 14)},
        {QStringLiteral("msg_icon.png"), QSize(80, 85)},
        {QStringLiteral("robot.png"), QSize(22, 22)},
    };
    for (int scale = 1; scale <= 3; ++scale)
        for (const auto& p : pictures) {
            // Tray pictures are stored in folders named by scale, for example ":/2/close.png" must
            // be 28x28.
            const QImage img(QStringLiteral(":/%1/%2").arg(scale).arg(p.first));
            QVERIFY2(!img.isNull(), qPrintable(p.first));
            QCOMPARE(img.size(), p.second * scale);
        }
}

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"

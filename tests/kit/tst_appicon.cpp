/*
 * Tests the helpers that find an installed program's icon and choose image resource paths for a
 * screen scale. Each test builds a ktest::TestMachine and writes the files its paths must name,
 * because appIconCandidates keeps only paths that exist on that machine. resolveAppIcon is checked
 * for what it returns when no candidate exists. resolveImagePathForScale is driven by a table of
 * names and scales, and resolveImagePath is checked against it at the primary screen's scale.
 */
#include "kit/ui/appicon.h"
#include "resources/resources.h"
#include "tests/support/testmachine.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QScreen>
#include <QStyle>
#include <QtTest>

class TestAppIcon : public QObject {
    Q_OBJECT
private slots:
    void candidatesInOrder();
    void candidatesNeedExistingPaths();
    void iconFallbacks();
    void existingFolderGivesAnIcon();
    void imagePaths_data();
    void imagePaths();
    void imagePathOfThePrimaryScreen();
};

// The arguments are used in order: the display icon with its ",0" index removed, the quoted
// uninstaller without its "/S" switch, then the install folder without its trailing backslash. The
// icon path appears twice, so one display-icon entry yields two candidates and repeats are kept.
void TestAppIcon::candidatesInOrder()
{
    ktest::TestMachine tm;
    QVERIFY(tm.isValid());
    QVERIFY(tm.writeFile(QStringLiteral("C:\\Program Files\\App\\app.ico"), "ico"));
    QVERIFY(tm.writeFile(QStringLiteral("C:\\Program Files\\App\\app.exe"), "exe"));
    QVERIFY(tm.writeFile(QStringLiteral("C:\\Program Files\\App\\uninst.exe"), "exe"));
    const QStringList c = appIconCandidates(QStringLiteral("\"C:\\Program Files\\App\\app.ico\",0"),
                                            QStringLiteral("\"C:\\Program Files\\App\\uninst.exe\" /S"),
                                            QStringLiteral("C:\\Program Files\\App\\"));
    QCOMPARE(c, QStringList({tm.path(QStringLiteral("C:\\Program Files\\App\\app.ico")),
                             tm.path(QStringLiteral("C:\\Program Files\\App\\app.ico")),
                             tm.path(QStringLiteral("C:\\Program Files\\App\\uninst.exe")),
                             tm.path(QStringLiteral("C:\\Program Files\\App"))}));
    // The registry's letter case need not match the disk's.
    const QStringList lower = appIconCandidates(QStringLiteral("c:\\program files\\app\\APP.EXE"), QString(), QString());
    // Both entries are spelled as the files on disk rather than as passed.
    QCOMPARE(lower, QStringList({tm.path(QStringLiteral("C:\\Program Files\\App\\app.exe")),
                                 tm.path(QStringLiteral("C:\\Program Files\\App\\app.exe"))}));
}

void TestAppIcon::candidatesNeedExistingPaths()
{
    ktest::TestMachine tm;
    QVERIFY(tm.isValid());
    QVERIFY(tm.writeFile(QStringLiteral("D:\\Tools\\tool.exe"), "exe"));
    // Missing files, an unknown drive and relative text name nothing.
    const QStringList c = appIconCandidates(QStringLiteral("C:\\Missing\\a.exe,1"),
                                            QStringLiteral("tool.exe /run"),
                                            QStringLiteral("Q:\\Elsewhere"));
    // None of the three inputs names a real path, so nothing is kept.
    QVERIFY(c.isEmpty());
    // An unquoted uninstaller is cut at its first space, which drops "--x".
    QCOMPARE(appIconCandidates(QString(), QStringLiteral("D:\\Tools\\tool.exe --x"), QString()),
             QStringList{tm.path(QStringLiteral("D:\\Tools\\tool.exe"))});
}

void TestAppIcon::iconFallbacks()
{
    ktest::TestMachine tm;
    QVERIFY(tm.isValid());
    const QIcon desktop = QApplication::style()->standardIcon(QStyle::SP_DesktopIcon);
    const QIcon none = resolveAppIcon(QStringLiteral("C:\\nope.exe,0"), QStringLiteral("\"C:\\nope.exe\""),
                                      QStringLiteral("C:\\Nope"), QIcon());
    QVERIFY(!none.isNull());
    // Icons built separately differ in cache key, so the desktop-icon fallback is compared by its
    // 16 px image.
    QCOMPARE(none.pixmap(16).toImage(), desktop.pixmap(16).toImage());
    QPixmap red(16, 16);
    red.fill(Qt::red);
    const QIcon fallback(red);
    const QIcon got = resolveAppIcon(QString(), QString(), QString(), fallback);
    // With no inputs at all, the passed fallback itself is returned, as the equal cache key shows.
    QCOMPARE(got.cacheKey(), fallback.cacheKey());
}

void TestAppIcon::existingFolderGivesAnIcon()
{
    ktest::TestMachine tm;
    QVERIFY(tm.isValid());
    QVERIFY(tm.makeDir(QStringLiteral("C:\\Program Files\\Real")));
    QPixmap red(16, 16);
    red.fill(Qt::red);
    const QIcon fallback(red);
    const QIcon icon = resolveAppIcon(QString(), QString(), QStringLiteral("C:\\Program Files\\Real"), fallback);
    QVERIFY(!icon.isNull());
    // Where the platform's provider knows folder icons, the folder gives one.
    if (!QFileIconProvider().icon(QFileIconProvider::Folder).isNull())
        QVERIFY(icon.cacheKey() != fallback.cacheKey());
}

void TestAppIcon::imagePaths_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("path");
    // Scale 1 takes the base file, 1.5 and 2 the @2x variant, and 2.5 the @3x one, each only where
    // that resource exists, as the missing-variant row shows.
    QTest::newRow("96 dpi") << "image\\hsz.png" << 1.0 << ":/images/hsz.png";
    QTest::newRow("144 dpi") << "image\\hsz.png" << 1.5 << ":/images/hsz@2x.png";
    QTest::newRow("192 dpi") << "image\\hsz.png" << 2.0 << ":/images/hsz@2x.png";
    QTest::newRow("240 dpi") << "image\\hsz.png" << 2.5 << ":/images/hsz@3x.png";
    // Blanks are trimmed, and a suffix already in the name is dropped before the variant for the
    // scale is chosen.
    QTest::newRow("blanks") << "  image\\Edge.png " << 1.5 << ":/images/Edge@2x.png";
    QTest::newRow("named variant") << "image\\Edge@3x.png" << 1.5 << ":/images/Edge@2x.png";
    QTest::newRow("upper-case suffix") << "image\\wrcp.PNG" << 2.5 << ":/images/wrcp@3x.png";
    // A path already under an images folder keeps its case and subfolders, whereas any other
    // folder is reduced to the file name.
    QTest::newRow("images folder") << "IMAGES/sub/a.png" << 1.0 << ":/IMAGES/sub/a.png";
    QTest::newRow("images folder, no variant") << "images/a.png" << 2.0 << ":/images/a.png";
    QTest::newRow("other folder") << "pics\\deep\\slthc.png" << 1.0 << ":/images/slthc.png";
    QTest::newRow("resource kept") << ":/images/xmwj.png" << 1.0 << ":/images/xmwj.png";
    QTest::newRow("resource variant") << ":/images/xmwj.png" << 2.0 << ":/images/xmwj@2x.png";
    QTest::newRow("svg never") << "image\\check.svg" << 3.0 << ":/images/check.svg";
    QTest::newRow("missing variant") << "image\\chrome.png" << 2.0 << ":/images/chrome.png";
    QTest::newRow("empty") << "   " << 2.0 << "";
}

void TestAppIcon::imagePaths()
{
    QFETCH(QString, name);
    QFETCH(double, scale);
    QFETCH(QString, path);
    QCOMPARE(resolveImagePathForScale(name, scale), path);
}

// The scale is logical dots per inch over 96, floored at 1.
void TestAppIcon::imagePathOfThePrimaryScreen()
{
    // The offscreen screen has 96 dots per inch.
    QCOMPARE(resolveImagePath(QStringLiteral("image\\nczc.png")),
             resolveImagePathForScale(QStringLiteral("image\\nczc.png"),
                                      qMax<qreal>(1.0, QGuiApplication::primaryScreen()->logicalDotsPerInch() / 96.0)));
}

QTEST_MAIN(TestAppIcon)
#include "tst_appicon.moc"

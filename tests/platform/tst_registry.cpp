/*
 * Exercises the emulated registry on a test machine. Typed values round-trip, and key and value
 * names compare ignoring case while keeping the spelling first written. Listings sort ignoring
 * case, and HKCR and the 32-bit view map onto other HKLM keys. Writes can be denied per value or
 * per subtree, and bad key paths fail. Each test builds its own ktest::TestMachine before it makes
 * static Registry calls, which take a key path, a value name and optionally a RegValue and a
 * RegView, and return a RegStatus or an optional value.
 */
#include "platform/registry.h"
#include "tests/support/testmachine.h"

#include <QProcess>
#include <QtConcurrent/QtConcurrent>
#include <QtTest>

using namespace kplat;

class TestRegistry : public QObject {
    Q_OBJECT
private slots:
    void typesRoundTrip_data();
    void typesRoundTrip();
    void namesAreCaseInsensitiveAndKeepSpelling();
    void listingsAreSortedCaseInsensitively();
    void defaultValueAndDeletion();
    void views();
    void refusedWrites();
    void badKeyPaths();
    void concurrentWritersFromThreads();
};

// Each row gives a RegType as int, the QVariant to store and the text toString must produce. A
// multi-string joins its entries with newlines and keeps an empty entry as an empty line, and
// integers print in decimal.
void TestRegistry::typesRoundTrip_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QString>("text");
    QTest::newRow("sz") << int(RegType::Sz) << QVariant(QStringLiteral("微信 C:\\x")) << QStringLiteral("微信 C:\\x");
    QTest::newRow("expand") << int(RegType::ExpandSz) << QVariant(QStringLiteral("%windir%\\a")) << QStringLiteral("%windir%\\a");
    QTest::newRow("multi") << int(RegType::MultiSz) << QVariant(QStringList{QStringLiteral("?:\\pagefile.sys"), QString(), QStringLiteral("D:\\p 16 32")})
                           << QStringLiteral("?:\\pagefile.sys\n\nD:\\p 16 32");
    // The largest DWORD must print unsigned, as 4294967295.
    QTest::newRow("dword") << int(RegType::Dword) << QVariant::fromValue(quint32(0xFFFFFFFFu)) << QStringLiteral("4294967295");
    // 1 << 40 is 1099511627776, which is above 32 bits, so a QWORD has to keep all 64 bits.
    QTest::newRow("qword") << int(RegType::Qword) << QVariant::fromValue(quint64(1) << 40) << QStringLiteral("1099511627776");
    // The bytes include a zero byte, so storage must keep the full length; toString gives each
    // byte as a Latin-1 character.
    QTest::newRow("binary") << int(RegType::Binary) << QVariant(QByteArray("\x00\x01\xff", 3)) << QString::fromLatin1(QByteArray("\x00\x01\xff", 3));
}

// Writes the row's value, reads it back, and expects the same type, the same QVariant and the
// row's text.
void TestRegistry::typesRoundTrip()
{
    QFETCH(int, type);
    QFETCH(QVariant, data);
    QFETCH(QString, text);
    ktest::TestMachine tm;
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test");
    RegValue v{RegType(type), data};
    QCOMPARE(Registry::setValue(key, QStringLiteral("v"), v), RegStatus::Ok);
    const auto back = Registry::value(key, QStringLiteral("v"));
    QVERIFY(back);
    QCOMPARE(int(back->type), type);
    QCOMPARE(back->data, data);
    QCOMPARE(back->toString(), text);
}

void TestRegistry::namesAreCaseInsensitiveAndKeepSpelling()
{
    ktest::TestMachine tm;
    QCOMPARE(Registry::setValue(QStringLiteral("HKCU\\Software\\NetEase\\Cloud"), QStringLiteral("InstallDir"),
                                RegValue::sz(QStringLiteral("C:\\x"))), RegStatus::Ok);
    // Key paths accept both full and short root names, in any case.
    QVERIFY(Registry::keyExists(QStringLiteral("HKEY_CURRENT_USER\\software\\NETEASE\\cloud")));
    // Forward slashes also work as key separators.
    QVERIFY(Registry::keyExists(QStringLiteral("HKEY_CURRENT_USER/Software/Netease")));
    const auto v = Registry::value(QStringLiteral("hkcu\\SOFTWARE\\netease\\CLOUD"), QStringLiteral("installdir"));
    QVERIFY(v);
    QCOMPARE(v->toString(), QStringLiteral("C:\\x"));
    // The subkey keeps the spelling of its first write, not the spelling of later lookups.
    QCOMPARE(Registry::subKeys(QStringLiteral("HKCU\\Software")), QStringList{QStringLiteral("NetEase")});
    QCOMPARE(Registry::valueNames(QStringLiteral("HKCU\\Software\\NetEase\\Cloud")), QStringList{QStringLiteral("InstallDir")});
    // Writing again under another spelling replaces the value and keeps one entry.
    QCOMPARE(Registry::setValue(QStringLiteral("HKCU\\Software\\NETEASE\\Cloud"), QStringLiteral("INSTALLDIR"),
                                RegValue::dword(3)), RegStatus::Ok);
    // The second write, under other spellings of both the key and the value name, replaces the
    // value in place: one name remains, and it now holds the DWORD 3.
    QCOMPARE(Registry::valueNames(QStringLiteral("HKCU\\Software\\NetEase\\Cloud")).size(), 1);
    QCOMPARE(Registry::value(QStringLiteral("HKCU\\Software\\NetEase\\Cloud"), QStringLiteral("InstallDir"))->toUInt64(), 3u);
}

void TestRegistry::listingsAreSortedCaseInsensitively()
{
    ktest::TestMachine tm;
    const QString run = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    for (const char* n : {"zeta", "Alpha", "beta", "[DISABLED]_Gamma", "Delta"})
        QCOMPARE(Registry::setValue(run, QString::fromLatin1(n), RegValue::sz(QStringLiteral("x.exe"))), RegStatus::Ok);
    // The expected order ignores case, so "beta" falls between "Alpha" and "Delta", and the name
    // starting with "[" comes after every name starting with a letter.
    QCOMPARE(Registry::valueNames(run), (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("Delta"),
                                                     QStringLiteral("zeta"), QStringLiteral("[DISABLED]_Gamma")}));
    for (const char* k : {"b", "C", "a"})
        QCOMPARE(Registry::createKey(QStringLiteral("HKLM\\SOFTWARE\\K\\") + QLatin1String(k)), RegStatus::Ok);
    // Subkeys follow the same ordering, so "C" comes after "b" despite its capital.
    QCOMPARE(Registry::subKeys(QStringLiteral("HKLM\\SOFTWARE\\K")), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("C")}));
    // values() returns name and value pairs in that same order, so the first name is Alpha.
    const auto all = Registry::values(run);
    QCOMPARE(all.size(), 5);
    QCOMPARE(all.first().first, QStringLiteral("Alpha"));
}

void TestRegistry::defaultValueAndDeletion()
{
    ktest::TestMachine tm;
    const QString key = QStringLiteral("HKCR\\lnkfile");
    // An empty QString as the value name addresses the key's default value.
    QCOMPARE(Registry::setValue(key, QString(), RegValue::sz(QStringLiteral("Shortcut"))), RegStatus::Ok);
    QCOMPARE(Registry::setValue(key, QStringLiteral("IsShortcut"), RegValue::sz(QString())), RegStatus::Ok);
    QCOMPARE(Registry::value(key, QString())->toString(), QStringLiteral("Shortcut"));
    // HKCR is the machine's Software\Classes.
    QVERIFY(Registry::value(QStringLiteral("HKLM\\Software\\Classes\\lnkfile"), QStringLiteral("isshortcut")));
    QCOMPARE(Registry::deleteValue(key, QStringLiteral("IsShortcut")), RegStatus::Ok);
    // Deleting the same value a second time gives NotFound, not Ok.
    QCOMPARE(Registry::deleteValue(key, QStringLiteral("IsShortcut")), RegStatus::NotFound);
    QVERIFY(!Registry::value(key, QStringLiteral("IsShortcut")));
    QCOMPARE(Registry::setValue(key + QStringLiteral("\\sub\\deeper"), QStringLiteral("x"), RegValue::dword(1)), RegStatus::Ok);
    QCOMPARE(Registry::setValue(QStringLiteral("HKCR\\lnkfile2"), QStringLiteral("keep"), RegValue::dword(1)), RegStatus::Ok);
    // deleteTree removes the key together with every subkey below it, but matches whole
    // components, so HKCR\\lnkfile2 must survive.
    QCOMPARE(Registry::deleteTree(key), RegStatus::Ok);
    QVERIFY(!Registry::keyExists(key));
    QVERIFY(!Registry::keyExists(key + QStringLiteral("\\sub\\deeper")));
    // A sibling whose name starts the same survives.
    QVERIFY(Registry::value(QStringLiteral("HKCR\\lnkfile2"), QStringLiteral("keep")));
    // deleteTree on a key that is already gone reports NotFound.
    QCOMPARE(Registry::deleteTree(key), RegStatus::NotFound);
}

void TestRegistry::views()
{
    ktest::TestMachine tm;
    const QString u = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App");
    // A View32 write lands under HKLM\\Software\\Wow6432Node. The default view and the 32-bit view
    // therefore hold separate DisplayName values at the same path, and reading the Wow6432Node
    // path directly gives the 32-bit one.
    QCOMPARE(Registry::setValue(u, QStringLiteral("DisplayName"), RegValue::sz(QStringLiteral("x86 app")), RegView::View32), RegStatus::Ok);
    QCOMPARE(Registry::setValue(u, QStringLiteral("DisplayName"), RegValue::sz(QStringLiteral("x64 app"))), RegStatus::Ok);
    QCOMPARE(Registry::value(u, QStringLiteral("DisplayName"))->toString(), QStringLiteral("x64 app"));
    QCOMPARE(Registry::value(u, QStringLiteral("DisplayName"), RegView::View32)->toString(), QStringLiteral("x86 app"));
    QCOMPARE(Registry::value(QStringLiteral("HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App"),
                             QStringLiteral("DisplayName"))->toString(), QStringLiteral("x86 app"));
    // Only the machine's SOFTWARE branch is redirected.
    QCOMPARE(Registry::canonicalKey(QStringLiteral("HKCU\\Software\\X"), RegView::View32), QStringLiteral("HKEY_CURRENT_USER\\Software\\X"));
    // canonicalKey always expands the short root name, but in View32 it leaves keys outside
    // HKLM\\SOFTWARE unchanged. A path already under Wow6432Node is not redirected a second time.
    QCOMPARE(Registry::canonicalKey(QStringLiteral("HKLM\\SYSTEM\\X"), RegView::View32), QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\X"));
    QCOMPARE(Registry::canonicalKey(QStringLiteral("HKLM\\Software\\Wow6432Node\\X"), RegView::View32),
             QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\X"));
}

void TestRegistry::refusedWrites()
{
    ktest::TestMachine tm;
    const QString mm = QStringLiteral("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management");
    QCOMPARE(Registry::setValue(mm, QStringLiteral("PagingFiles"), RegValue::multiSz({QStringLiteral("?:\\pagefile.sys")})), RegStatus::Ok);
    // denyValueWrites blocks one value, with its name matched ignoring case. setValue and
    // deleteValue on it return AccessDenied and keep the old data, while other values in the same
    // key stay writable.
    Registry::denyValueWrites(mm, QStringLiteral("pagingfiles"));
    QCOMPARE(Registry::setValue(mm, QStringLiteral("PagingFiles"), RegValue::multiSz({QStringLiteral("D:\\pagefile.sys")})), RegStatus::AccessDenied);
    QCOMPARE(Registry::deleteValue(mm, QStringLiteral("PagingFiles")), RegStatus::AccessDenied);
    QCOMPARE(Registry::setValue(mm, QStringLiteral("Other"), RegValue::dword(1)), RegStatus::Ok);
    QCOMPARE(Registry::value(mm, QStringLiteral("PagingFiles"))->toStringList(), QStringList{QStringLiteral("?:\\pagefile.sys")});

    const QString run = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    QCOMPARE(Registry::setValue(run, QStringLiteral("a"), RegValue::sz(QStringLiteral("a.exe"))), RegStatus::Ok);
    // denyWrites blocks a whole subtree: value writes, key creation and deleteTree on any key
    // inside it are all refused.
    Registry::denyWrites(QStringLiteral("HKCU\\Software\\Microsoft"));
    QCOMPARE(Registry::setValue(run, QStringLiteral("b"), RegValue::sz(QStringLiteral("b.exe"))), RegStatus::AccessDenied);
    QCOMPARE(Registry::createKey(run + QStringLiteral("\\New")), RegStatus::AccessDenied);
    QCOMPARE(Registry::deleteTree(run), RegStatus::AccessDenied);
    // HKCU\\Software lies outside the denied subtree but contains it, so deleting it is refused as
    // well.
    QCOMPARE(Registry::deleteTree(QStringLiteral("HKCU\\Software")), RegStatus::AccessDenied);
    QVERIFY(Registry::value(run, QStringLiteral("a")));
    QVERIFY(!Registry::value(run, QStringLiteral("b")));
    // allowAllWrites lifts the subtree denial, and the Run key becomes writable again.
    Registry::allowAllWrites();
    QCOMPARE(Registry::setValue(run, QStringLiteral("b"), RegValue::sz(QStringLiteral("b.exe"))), RegStatus::Ok);
}

void TestRegistry::badKeyPaths()
{
    ktest::TestMachine tm;
    // An unknown root name gives Error.
    QCOMPARE(Registry::setValue(QStringLiteral("HKEY_NOWHERE\\x"), QStringLiteral("v"), RegValue::dword(1)), RegStatus::Error);
    // A bare root exists for keyExists but cannot take a value, so the write gives Error.
    QCOMPARE(Registry::setValue(QStringLiteral("HKLM"), QStringLiteral("v"), RegValue::dword(1)), RegStatus::Error);
    QVERIFY(!Registry::keyExists(QString()));
    QVERIFY(Registry::keyExists(QStringLiteral("HKLM")));
    // An empty or bogus path gives false or an empty list rather than an error status.
    QVERIFY(Registry::subKeys(QStringLiteral("bogus")).isEmpty());
    QVERIFY(!Registry::value(QStringLiteral("HKLM\\SOFTWARE\\Nope"), QStringLiteral("x")));
}

void TestRegistry::concurrentWritersFromThreads()
{
    ktest::TestMachine tm;
    const QString key = QStringLiteral("HKLM\\SOFTWARE\\Concurrent");
    QList<int> ids;
    for (int i = 0; i < 8; ++i)
        ids.append(i);
    // Eight tasks on QtConcurrent's pool each write 25 distinct names into one key. blockingMap
    // returns only after all of them finish, and 8 × 25 = 200 names must all be present, so no
    // concurrent write may lose another's. The per-write statuses are not checked, only the final
    // count.
    QtConcurrent::blockingMap(ids, [&](int t) {
        for (int i = 0; i < 25; ++i)
            Registry::setValue(key, QStringLiteral("t%1_%2").arg(t).arg(i), RegValue::dword(quint32(i)));
    });
    QCOMPARE(Registry::valueNames(key).size(), 200);
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"

// The program mover's reference rewrites next to other programs whose folder
// names begin with the moved one's: their Uninstall entries, Run values and
// shortcuts stay as they are when the program moves and when it comes back,
// while the program's own references follow it whatever comes after them.

#include "movers/referencerewrite.h"
#include "platform/registry.h"
#include "platform/shelllinks.h"
#include "tests/support/testmachine.h"

#include <QtTest>

using kplat::Registry;
using kplat::RegValue;

namespace {

const QString kUninstall = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
const QString kRun = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kAppPaths = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\foo.exe");
const QString kDesktop = QStringLiteral("C:\\Users\\tester\\Desktop");
const QString kProgramFiles = QStringLiteral("C:\\Program Files");
const QString kMoved = QStringLiteral("D:\\软件搬家文件夹");

// Each sibling starts with Foo and goes on with a character that could also end a path in text: a
// space, " (", an apostrophe, a comma, a semicolon, a digit or a dot. Both tests use them as
// folders beside Foo.
const QStringList kSiblings = {
    QStringLiteral("Foo Bar"), QStringLiteral("Foo (x86)"), QStringLiteral("Foo's Tools"), QStringLiteral("Foo,Inc"),
    QStringLiteral("Foo;2"),   QStringLiteral("Foo2"),      QStringLiteral("Foo.bak"),
};

QString text(const QString& key, const QString& name)
{
    const auto v = Registry::value(key, name);
    // An absent value reads "<missing>", so a deleted reference fails a comparison instead of
    // matching an empty string.
    return v ? v->toString() : QStringLiteral("<missing>");
}

QString linkFile(const ktest::TestMachine& m, const QString& name)
{
    // The host path of the program's shortcut on the machine's desktop, named after the program.
    return m.path(kDesktop + QLatin1Char('\\') + name + QStringLiteral(".lnk"));
}

// A program installed in folder (Windows form), with an Uninstall entry, a
// Run value (quoted and unquoted) and a desktop shortcut, as installers write
// them.
bool install(const ktest::TestMachine& m, const QString& name, const QString& folder)
{
    // The && chain stops at the first step that fails and returns false, so the caller's QVERIFY
    // catches a half-written install. The Run value is written twice: under the name, quoted with
    // the exe, and under "name plain", as the bare folder followed by an argument.
    const QString key = kUninstall + QLatin1Char('\\') + name;
    kplat::ShellLink link;
    link.targetPath = folder + QStringLiteral("\\app.exe");
    link.workingDirectory = folder;
    link.arguments = QStringLiteral("--home %1").arg(folder);
    return m.writeFile(folder + QStringLiteral("\\app.exe"), "MZ") && m.makeDir(kDesktop)
        && m.setReg(key, QStringLiteral("DisplayName"), RegValue::sz(name))
        && m.setReg(key, QStringLiteral("InstallLocation"), RegValue::sz(folder))
        && m.setReg(key, QStringLiteral("UninstallString"), RegValue::sz(folder + QStringLiteral("\\uninst.exe /S")))
        && m.setReg(key, QStringLiteral("DisplayIcon"), RegValue::sz(folder + QStringLiteral("\\app.exe,0")))
        && m.setReg(kRun, name, RegValue::sz(QStringLiteral("\"%1\\app.exe\" --tray").arg(folder)))
        && m.setReg(kRun, name + QStringLiteral(" plain"), RegValue::sz(folder + QStringLiteral(" --tray")))
        && kplat::saveShellLink(linkFile(m, name), link);
}

// Every reference install() wrote for a program, as text.
QStringList references(const ktest::TestMachine& m, const QString& name)
{
    // The order here matches referencesTo() item for item; a shortcut that cannot be loaded gives
    // "<no link>" in its three places.
    const QString key = kUninstall + QLatin1Char('\\') + name;
    kplat::ShellLink link;
    const bool loaded = kplat::loadShellLink(linkFile(m, name), &link);
    return {text(key, QStringLiteral("InstallLocation")),
            text(key, QStringLiteral("UninstallString")),
            text(key, QStringLiteral("DisplayIcon")),
            text(kRun, name),
            text(kRun, name + QStringLiteral(" plain")),
            loaded ? link.targetPath : QStringLiteral("<no link>"),
            loaded ? link.workingDirectory : QStringLiteral("<no link>"),
            loaded ? link.arguments : QStringLiteral("<no link>")};
}

// What references() reads for a program installed in folder.
QStringList referencesTo(const QString& folder)
{
    // Built from folder exactly as install() writes it: for C:\Program Files\Foo the quoted Run
    // value is "C:\Program Files\Foo\app.exe" --tray, with its quotes.
    return {folder,
            folder + QStringLiteral("\\uninst.exe /S"),
            folder + QStringLiteral("\\app.exe,0"),
            QStringLiteral("\"%1\\app.exe\" --tray").arg(folder),
            folder + QStringLiteral(" --tray"),
            folder + QStringLiteral("\\app.exe"),
            folder,
            QStringLiteral("--home %1").arg(folder)};
}

// The argument is taken by value, so the caller's string keeps its backslashes: D:\软件搬家文件夹\Foo
// comes back as D:/软件搬家文件夹/Foo.
QString slashed(QString folder)
{
    return folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace

class TestReferenceRewrite : public QObject {
    Q_OBJECT
private slots:
    void siblingsStay_data();
    void siblingsStay();
    void boundaries_data();
    void boundaries();
};

// Two rows per sibling, a move and a restore, so the seven siblings give fourteen rows.
void TestReferenceRewrite::siblingsStay_data()
{
    QTest::addColumn<QString>("sibling");
    QTest::addColumn<bool>("restore");
    for (const QString& s : kSiblings) {
        QTest::newRow(qPrintable(QStringLiteral("move, %1").arg(s))) << s << false;
        QTest::newRow(qPrintable(QStringLiteral("restore, %1").arg(s))) << s << true;
    }
}

// Foo moves from C:\Program Files to D:\软件搬家文件夹 (or back), its
// neighbour stays where it is: on C: for a move, on D: (moved earlier) for a
// restore.
void TestReferenceRewrite::siblingsStay()
{
    QFETCH(QString, sibling);
    QFETCH(bool, restore);
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    // For a restore, from is D:\软件搬家文件夹\Foo, to is C:\Program Files\Foo, and the neighbour stays
    // under D:, for example D:\软件搬家文件夹\Foo Bar.
    const QString from = (restore ? kMoved : kProgramFiles) + QStringLiteral("\\Foo");
    const QString to = (restore ? kProgramFiles : kMoved) + QStringLiteral("\\Foo");
    const QString neighbour = (restore ? kMoved : kProgramFiles) + QLatin1Char('\\') + sibling;
    QVERIFY(install(m, QStringLiteral("Foo"), from));
    QVERIFY(install(m, sibling, neighbour));
    // The App Paths value names the folder twice, bare and before \bin; both must follow Foo.
    QVERIFY(m.setReg(kAppPaths, QStringLiteral("Path"), RegValue::sz(QStringLiteral("%1;%1\\bin").arg(from))));
    // This baseline shows install() wrote what referencesTo() expects, so the same comparison
    // after the rewrite shows the sibling untouched.
    QCOMPARE(references(m, sibling), referencesTo(neighbour));

    // The rewrite is given slashed folders while the registry and the shortcuts hold backslashes;
    // the expected values keep the backslashes and change only the folder.
    rewriteProgramReferences(kUninstall, QStringLiteral("Foo"), slashed(from), slashed(to));

    QCOMPARE(references(m, sibling), referencesTo(neighbour));
    QCOMPARE(references(m, QStringLiteral("Foo")), referencesTo(to));
    QCOMPARE(text(kAppPaths, QStringLiteral("Path")), QStringLiteral("%1;%1\\bin").arg(to));
}

void TestReferenceRewrite::boundaries_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("xml");
    const QString o = QStringLiteral("C:\\Program Files\\Foo");
    const QString n = QStringLiteral("D:\\Soft\\Foo");
    // xml defaults to false, so only the task-definition rows pass true.
    auto row = [](const char* name, const QString& text, const QString& expected, bool xml = false) {
        QTest::newRow(name) << text << expected << xml;
    };
    // What follows names something beside the folder: another program's.
    for (const QString& s : kSiblings) {
        const QString t = QStringLiteral("C:\\Program Files\\%1\\app.exe").arg(s);
        row(qPrintable(QStringLiteral("sibling %1").arg(s)), t, t);
        row(qPrintable(QStringLiteral("sibling %1 at the end").arg(s)), QStringLiteral("C:\\Program Files\\") + s,
            QStringLiteral("C:\\Program Files\\") + s);
    }
    // What follows the folder is " Bar", and Foo Bar exists beside it, so the folder does not end
    // at the space; in the "argument" row below, " -minimized" names no folder and the path is
    // replaced.
    row("sibling then an argument", o + QStringLiteral(" Bar -x"), o + QStringLiteral(" Bar -x"));
    // Case does not matter for the match: FOO BAR in capitals is still the sibling and stays.
    row("another case", QStringLiteral("c:\\program files\\FOO BAR\\app.exe"), QStringLiteral("c:\\program files\\FOO BAR\\app.exe"));
    // Names that continue the folder's name never end it, whatever exists.
    row("a longer name", o + QStringLiteral("Baz\\x"), o + QStringLiteral("Baz\\x"));
    row("an extension", o + QStringLiteral(".old\\x"), o + QStringLiteral(".old\\x"));
    // The folder itself, followed by what no neighbour is called.
    row("end", o, n);
    row("separator", o + QStringLiteral("\\app.exe"), n + QStringLiteral("\\app.exe"));
    row("quote", QStringLiteral("\"%1\" -x").arg(o), QStringLiteral("\"%1\" -x").arg(n));
    row("argument", o + QStringLiteral(" -minimized"), n + QStringLiteral(" -minimized"));
    // Only the last entry is the sibling Foo;2, so the result is
    // D:\Soft\Foo;D:\Soft\Foo\bin;C:\Program Files\Foo;2.
    row("list", QStringLiteral("%1;%1\\bin;C:\\Program Files\\Foo;2").arg(o),
        QStringLiteral("%1;%1\\bin;C:\\Program Files\\Foo;2").arg(n));
    row("apostrophes", QStringLiteral("'%1'").arg(o), QStringLiteral("'%1'").arg(n));
    row("icon index", o + QStringLiteral(",1"), n + QStringLiteral(",1"));
    // Text with forward slashes is rewritten with forward slashes, and Foo Bar is again left
    // alone.
    row("slashes", QStringLiteral("C:/Program Files/Foo Bar/x C:/Program Files/Foo/x"),
        QStringLiteral("C:/Program Files/Foo Bar/x D:/Soft/Foo/x"));
    // Task definitions are XML text.
    row("xml element", QStringLiteral("<Command>%1\\app.exe</Command><WorkingDirectory>%1</WorkingDirectory>").arg(o),
        QStringLiteral("<Command>%1\\app.exe</Command><WorkingDirectory>%1</WorkingDirectory>").arg(n), true);
    // The apostrophe of Foo's Tools is written as &apos; here, and the escaped name still counts
    // as the neighbour.
    row("xml sibling", QStringLiteral("<WorkingDirectory>C:\\Program Files\\Foo&apos;s Tools</WorkingDirectory>"),
        QStringLiteral("<WorkingDirectory>C:\\Program Files\\Foo&apos;s Tools</WorkingDirectory>"), true);
    // An escaped quote before and after the folder bounds it just as a plain quote does.
    row("xml quoted", QStringLiteral("<Arguments>&quot;%1&quot; -x</Arguments>").arg(o),
        QStringLiteral("<Arguments>&quot;%1&quot; -x</Arguments>").arg(n), true);
}

void TestReferenceRewrite::boundaries()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(bool, xml);
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    // Every sibling folder exists on the machine, which is what keeps rows such as "sibling then
    // an argument" unchanged.
    for (const QString& s : kSiblings)
        QVERIFY(m.writeFile(kProgramFiles + QLatin1Char('\\') + s + QStringLiteral("\\app.exe"), "MZ"));
    QString t = text;
    const QString oldFolder = QStringLiteral("C:/Program Files/Foo");
    const QString newFolder = QStringLiteral("D:/Soft/Foo");
    // For XML the folders are passed HTML-escaped; neither folder here holds a character
    // toHtmlEscaped changes, so both reach the call as they are.
    const bool changed = xml ? replacePathInText(t, oldFolder.toHtmlEscaped(), newFolder.toHtmlEscaped(), TextKind::Xml)
                             : replacePathInText(t, oldFolder, newFolder);
    QCOMPARE(t, expected);
    // The return value must be true exactly when the text changed, so the unchanged rows also
    // check that no change was reported.
    QCOMPARE(changed, text != expected);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no widgets.
QTEST_GUILESS_MAIN(TestReferenceRewrite)
#include "tst_referencerewrite.moc"

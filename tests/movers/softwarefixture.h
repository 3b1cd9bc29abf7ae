/*
 * Builds a program and its system references on a ktest::TestMachine, and reads them back so they
 * can be compared. A test sets Program::folder, calls installFiles and then installReferences, and
 * later compares references(m, p) with referencesTo(folder) for the folder the program should now
 * be found in. Both lists are built in the same seventeen-entry order, so a reference that was
 * rewritten wrongly or missed shows up at a fixed index. neighbourReferences and tree give
 * snapshots to take before and after a move: the first covers the FooBar entries, the second a
 * folder's content. The key paths and names below are shared by writers and readers, so a change
 * on one side must be made on the other too.
 */
#pragma once
// A program of the test machine for the program mover's tests: its files, its
// Uninstall entry, and every kind of reference the system keeps to its
// folder (shortcuts, Run entries, a service, a scheduled task, App Paths, the
// Applications key), next to references of a neighbour "FooBar" that must
// never change.

#include "platform/commands.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/shelllinks.h"
#include "tests/support/stubprogram.h"
#include "tests/support/testmachine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>

#include <functional>
#include <unistd.h>

namespace swtest {

using kplat::Registry;
using kplat::RegType;
using kplat::RegValue;

// Full registry key paths used by the writers and readers below: the machine-wide Uninstall key,
// its 32-bit view under Wow6432Node and the per-user one. Program::root picks which of them holds
// the program's entry.
const QString kUninstall = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
const QString kUninstall32 =
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
const QString kUninstallUser = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
const QString kRunUser = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
// RunOnce sits in the 32-bit view under HKLM while Run is under HKCU, so the references span both
// registry views and both hives.
const QString kRunOnce32 =
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
// Both keys are named after the executable foo.exe; installReferences sets their default values
// (an empty value name), and references reads them back the same way.
const QString kAppPaths = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\foo.exe");
const QString kApplications = QStringLiteral("HKEY_CLASSES_ROOT\\Applications\\foo.exe\\shell\\open\\command");
// These are names, not paths: the service is looked up through services::registryKey and the tasks
// through schtasks /tn. kOtherTask belongs to the neighbour and must keep its command.
const QString kService = QStringLiteral("FooSvc");
const QString kTask = QStringLiteral("\\Foo\\Update");
const QString kOtherTask = QStringLiteral("\\Other");

inline QString native(const QString& folder)
{
    // QString::replace changes the string in place, so the argument is copied first; every '/'
    // becomes '\'.
    return QString(folder).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

inline QString slashed(const QString& folder)
{
    // The inverse of native, used for the references stored in forward-slash form: C:\Foo becomes
    // C:/Foo.
    return QString(folder).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// relative path -> content ("-> target" for a link) of everything below a folder.
inline QMap<QString, QByteArray> tree(const QString& host)
{
    QMap<QString, QByteArray> out;
    // An absent folder, or a folder that is itself a symbolic link, gives an empty map, so a
    // folder swapped for a link is never walked through.
    if (!QFileInfo(host).isDir() || QFileInfo(host).isSymLink())
        return out;
    const QDir root(host);
    // std::function lets the lambda call itself for each sub-folder; keys stay relative to host
    // because root is fixed.
    std::function<void(const QString&)> walk = [&](const QString& dir) {
        for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            const QString rel = root.relativeFilePath(fi.filePath());
            // Links are tested before folders, so a link to a folder is recorded by its target
            // text and is never descended into.
            if (fi.isSymLink()) {
                char target[4096];
                const ssize_t n = ::readlink(QFile::encodeName(fi.filePath()).constData(), target, sizeof target);
                // readlink does not terminate the text, so only the n bytes it returned are kept;
                // a failed call (n of -1) records an empty target.
                out.insert(rel, "-> " + QByteArray(target, n > 0 ? int(n) : 0));
            } else if (fi.isDir()) {
                // Folders get a trailing '/' and an empty value, so an empty folder still counts
                // and cannot be mistaken for a file, whose value is always a non-empty hash.
                out.insert(rel + QLatin1Char('/'), QByteArray());
                walk(fi.filePath());
            } else {
                QFile f(fi.filePath());
                f.open(QIODevice::ReadOnly);
                // Files are compared by the hex SHA-1 of their bytes, so any change of content or
                // length shows in the map.
                out.insert(rel, QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex());
            }
        }
    };
    walk(host);
    return out;
}

// The program under test. folder is in Windows form; root and subKey name the Uninstall entry that
// installFiles writes and references reads; installFiles sets regularFiles.
struct Program {
    QString folder;     // Windows form with "\" ("C:\Program Files\Foo")
    QString root = kUninstall;
    QString subKey = QStringLiteral("Foo");
    QString name = QStringLiteral("Foo");
    int regularFiles = 0;
};

inline QByteArray pattern(int size, char seed)
{
    QByteArray b(size, '\0');
    // Deterministic filler: byte i is seed + 7·i + i/251, cut to a char. With seed 'a', byte 0 is
    // 'a' and byte 1 is 'a'+7, and from byte 251 on one more is added, so the bytes do not simply
    // repeat every 256.
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + i * 7 + i / 251);
    return b;
}

// The program's files (a real executable as its service), and its entry.
inline bool installFiles(const ktest::TestMachine& m, Program* p)
{
    const QString f = p->folder;
    // Every step is chained with &&, so the first failure skips the rest. The files mix small, 300
    // KB and 700 KB contents, a hidden file, an empty folder, nested folders, and a relative link
    // latest.dat that must stay a link for tree() to match.
    bool ok = m.writeFile(f + QStringLiteral("\\foo.exe"), "MZ foo") && m.writeFile(f + QStringLiteral("\\uninst.exe"), "MZ uninst")
           && m.writeFile(f + QStringLiteral("\\update.exe"), "MZ update")
           && m.writeFile(f + QStringLiteral("\\data\\a.dat"), pattern(300 * 1024, 'a'))
           && m.writeFile(f + QStringLiteral("\\data\\.hidden"), "hidden")
           && m.writeFile(f + QStringLiteral("\\sub\\deep\\b.bin"), pattern(700 * 1024, 'b'))
           && m.writeFile(f + QStringLiteral("\\profile\\settings.ini"), "[a]\r\nb=1\r\n")
           && m.makeDir(f + QStringLiteral("\\empty"))
           && ktest::installStubProgram(m.path(f), QStringLiteral("foosvc.exe"))
           && QFile::link(QStringLiteral("data/a.dat"), m.path(f + QStringLiteral("\\latest.dat")));
    // Seven files are written above, plus foosvc.exe from the stub program; the link and the empty
    // folder are not counted. The value is set even when a step failed.
    p->regularFiles = 8;
    // With the defaults this is the Foo subkey of the 64-bit Uninstall key.
    const QString key = p->root + QLatin1Char('\\') + p->subKey;
    // These values name the folder in several shapes: bare, with a ",0" icon index, quoted with
    // arguments, and (QuietUninstallString) in forward-slash form as REG_EXPAND_SZ, which
    // referencesTo expects with the "[x] " marker.
    ok = ok && m.setReg(key, QStringLiteral("DisplayName"), RegValue::sz(p->name))
       && m.setReg(key, QStringLiteral("Publisher"), RegValue::sz(QStringLiteral("Foo Studio")))
       && m.setReg(key, QStringLiteral("InstallLocation"), RegValue::sz(f))
       && m.setReg(key, QStringLiteral("DisplayIcon"), RegValue::sz(f + QStringLiteral("\\foo.exe,0")))
       && m.setReg(key, QStringLiteral("UninstallString"), RegValue::sz(QStringLiteral("\"%1\\uninst.exe\" /S").arg(f)))
       && m.setReg(key, QStringLiteral("QuietUninstallString"),
                   RegValue::expandSz(QStringLiteral("%1/uninst.exe /S /quiet").arg(slashed(f))));
    return ok;
}

inline QString desktopLink(const ktest::TestMachine& m)
{
    return m.path(QStringLiteral("C:\\Users\\tester\\Desktop\\Foo.lnk"));
}

inline QString neighbourLink(const ktest::TestMachine& m)
{
    return m.path(QStringLiteral("C:\\Users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\FooBar\\FooBar.lnk"));
}

inline kplat::ShellLink fooLink(const QString& f)
{
    // Each of the four shortcut fields names the folder, one of them inside a quoted argument, so
    // a mover must rewrite more than the target.
    kplat::ShellLink l;
    l.targetPath = f + QStringLiteral("\\foo.exe");
    l.arguments = QStringLiteral("--profile \"%1\\profile\"").arg(f);
    l.workingDirectory = f;
    l.iconLocation = f + QStringLiteral("\\foo.exe");
    return l;
}

// Every reference to the folder, written as the program's installer would.
inline bool installReferences(const ktest::TestMachine& m, const Program& p)
{
    const QString f = p.folder;
    const QString programs = QStringLiteral("C:\\Users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
    bool ok = m.makeDir(QStringLiteral("C:\\Users\\tester\\Desktop")) && m.makeDir(programs + QStringLiteral("\\FooBar"))
           && kplat::saveShellLink(desktopLink(m), fooLink(f));
    // When the folder is C:\Program Files\Foo, the neighbour's paths start with the same text
    // (…\FooBar). A rewrite that matched the prefix without a path separator would change them,
    // and neighbourReferences would catch that.
    kplat::ShellLink neighbour;
    neighbour.targetPath = QStringLiteral("C:\\Program Files\\FooBar\\bar.exe");
    neighbour.workingDirectory = QStringLiteral("C:\\Program Files\\FooBar");
    ok = ok && kplat::saveShellLink(neighbourLink(m), neighbour);

    // A helper program's entry that runs the program's executable.
    const QString helper = kUninstall + QStringLiteral("\\FooHelper");
    // One key, two outcomes: the helper's InstallLocation names the neighbour's folder and must
    // stay, while its ModifyPath runs Foo's executable and must follow the move.
    ok = ok && m.setReg(helper, QStringLiteral("DisplayName"), RegValue::sz(QStringLiteral("Foo Helper")))
       && m.setReg(helper, QStringLiteral("InstallLocation"), RegValue::sz(QStringLiteral("C:\\Program Files\\FooBar")))
       && m.setReg(helper, QStringLiteral("ModifyPath"), RegValue::sz(QStringLiteral("\"%1\\foo.exe\" --modify").arg(f)));

    // The program's and the neighbour's Run values sit under the same key; RunOnce holds the
    // forward-slash form as REG_EXPAND_SZ.
    ok = ok && m.setReg(kRunUser, QStringLiteral("Foo"), RegValue::sz(QStringLiteral("\"%1\\foo.exe\" --tray").arg(f)))
       && m.setReg(kRunUser, QStringLiteral("FooBar"), RegValue::sz(QStringLiteral("C:\\Program Files\\FooBar\\bar.exe")))
       && m.setReg(kRunOnce32, QStringLiteral("FooOnce"), RegValue::expandSz(QStringLiteral("%1/foo.exe /once").arg(slashed(f))))
       && m.setReg(kAppPaths, QString(), RegValue::sz(f + QStringLiteral("\\foo.exe")))
       && m.setReg(kAppPaths, QStringLiteral("Path"), RegValue::sz(f))
       && m.setReg(kApplications, QString(), RegValue::sz(QStringLiteral("\"%1\\foo.exe\" \"%2\"").arg(f, QStringLiteral("%1"))));

    kplat::ServiceConfig svc;
    svc.name = kService;
    svc.displayName = QStringLiteral("Foo Service");
    // referencesTo expects the service's ImagePath to be this command line as REG_EXPAND_SZ. The
    // Parameters\AppDir value is a further expandable reference to the bare folder.
    svc.commandLine = QStringLiteral("\"%1\\foosvc.exe\" --service --service-name=%2").arg(f, kService);
    svc.startType = kplat::ServiceStartType::Demand;
    ok = ok && kplat::services::create(svc) == kplat::services::kSuccess
       && m.setReg(kplat::services::registryKey(kService) + QStringLiteral("\\Parameters"), QStringLiteral("AppDir"),
                   RegValue::expandSz(f));

    // Two tasks are created through schtasks: Foo's update check and the neighbour's task, whose
    // command must stay. A non-zero exit code from either fails the setup.
    ok = ok && kplat::runSystemTool(QStringLiteral("schtasks"),
                                    {QStringLiteral("/create"), QStringLiteral("/tn"), kTask, QStringLiteral("/tr"),
                                     QStringLiteral("\"%1\\update.exe\" /check").arg(f)})
                       .exitCode == 0
       && kplat::runSystemTool(QStringLiteral("schtasks"),
                               {QStringLiteral("/create"), QStringLiteral("/tn"), kOtherTask, QStringLiteral("/tr"),
                                QStringLiteral("C:\\Program Files\\FooBar\\bar.exe")})
                  .exitCode == 0;
    return ok;
}

inline QString valueText(const QString& key, const QString& name)
{
    // Renders a value for comparison as "<missing>" when it is absent, with a "[x] " prefix for
    // REG_EXPAND_SZ, so changing the type while keeping the text also fails a comparison.
    const auto v = Registry::value(key, name);
    if (!v)
        return QStringLiteral("<missing>");
    return (v->type == RegType::ExpandSz ? QStringLiteral("[x] ") : QString()) + v->toString();
}

inline QString taskCommand(const QString& task)
{
    const QString xml = QString::fromUtf8(
        kplat::runSystemTool(QStringLiteral("schtasks"), {QStringLiteral("/query"), QStringLiteral("/tn"), task,
                                                          QStringLiteral("/xml")})
            .stdOut);
    const int b = xml.indexOf(QStringLiteral("<Command>"));
    const int e = xml.indexOf(QStringLiteral("</Command>"));
    // 9 is the length of "<Command>": for "<Command>X</Command>" at offset 0, b = 0 and e = 10,
    // giving mid(9, 1) = "X". A task that is gone, or XML without either tag, gives "<no task>".
    // referencesTo expects the bare executable path here, without quotes or /check.
    return b < 0 || e < 0 ? QStringLiteral("<no task>") : xml.mid(b + 9, e - b - 9);
}

// Every reference, as text, in a fixed order.
inline QStringList references(const ktest::TestMachine& m, const Program& p)
{
    // The order of this list must stay in step, entry for entry, with referencesTo, because tests
    // compare the two lists whole.
    const QString key = p.root + QLatin1Char('\\') + p.subKey;
    kplat::ShellLink link;
    kplat::loadShellLink(desktopLink(m), &link);
    return {
        valueText(key, QStringLiteral("InstallLocation")),
        valueText(key, QStringLiteral("DisplayIcon")),
        valueText(key, QStringLiteral("UninstallString")),
        valueText(key, QStringLiteral("QuietUninstallString")),
        valueText(kUninstall + QStringLiteral("\\FooHelper"), QStringLiteral("ModifyPath")),
        link.targetPath,
        link.arguments,
        link.workingDirectory,
        link.iconLocation,
        valueText(kRunUser, QStringLiteral("Foo")),
        valueText(kRunOnce32, QStringLiteral("FooOnce")),
        valueText(kplat::services::registryKey(kService), QStringLiteral("ImagePath")),
        valueText(kplat::services::registryKey(kService) + QStringLiteral("\\Parameters"), QStringLiteral("AppDir")),
        taskCommand(kTask),
        valueText(kAppPaths, QString()),
        valueText(kAppPaths, QStringLiteral("Path")),
        valueText(kApplications, QString()),
    };
}

// What references() reads when every reference names folder (Windows form).
inline QStringList referencesTo(const QString& folder)
{
    // Both separator forms are derived here, so the folder may be given either way; the expandable
    // values carry the "[x] " prefix that valueText adds.
    const QString f = native(folder);
    const QString s = slashed(folder);
    return {
        f,
        f + QStringLiteral("\\foo.exe,0"),
        QStringLiteral("\"%1\\uninst.exe\" /S").arg(f),
        QStringLiteral("[x] %1/uninst.exe /S /quiet").arg(s),
        QStringLiteral("\"%1\\foo.exe\" --modify").arg(f),
        f + QStringLiteral("\\foo.exe"),
        QStringLiteral("--profile \"%1\\profile\"").arg(f),
        f,
        f + QStringLiteral("\\foo.exe"),
        QStringLiteral("\"%1\\foo.exe\" --tray").arg(f),
        QStringLiteral("[x] %1/foo.exe /once").arg(s),
        QStringLiteral("[x] \"%1\\foosvc.exe\" --service --service-name=%2").arg(f, kService),
        QStringLiteral("[x] ") + f,
        f + QStringLiteral("\\update.exe"),
        f + QStringLiteral("\\foo.exe"),
        f,
        QStringLiteral("\"%1\\foo.exe\" \"%2\"").arg(f, QStringLiteral("%1")),
    };
}

// The neighbour's references, which no move of Foo may touch.
inline QStringList neighbourReferences(const ktest::TestMachine& m)
{
    // The neighbour's shortcut is compared by the SHA-1 of its file bytes, so any rewrite of it
    // shows. The other three entries are its Run value, the helper's InstallLocation and its
    // task's command.
    QFile link(neighbourLink(m));
    link.open(QIODevice::ReadOnly);
    return {QString::fromLatin1(QCryptographicHash::hash(link.readAll(), QCryptographicHash::Sha1).toHex()),
            valueText(kRunUser, QStringLiteral("FooBar")),
            valueText(kUninstall + QStringLiteral("\\FooHelper"), QStringLiteral("InstallLocation")),
            taskCommand(kOtherTask)};
}

} // namespace swtest

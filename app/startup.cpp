/*
 * Derives the main program's start-up inputs from its folder, its command line and its
 * environment. These are the lock path, the Install.ini first-run request, the row handed over by
 * argument or by text, the crash dump folder and handlers, and the test hooks. Every parser
 * returns an empty or zero value when its input is missing or malformed, so a caller can treat 0
 * as "nothing asked".
 */
#include "startup.h"

#include "platform/crashdump.h"
#include "platform/environment.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

QString mainLockFilePath()
{
    return kplat::programLockFilePath(QStringLiteral("Kestrune"), kplat::applicationFilePath());
}

QString installIniPath()
{
    return QDir(kplat::applicationDirPath()).filePath(QStringLiteral("Install.ini"));
}

QString readInstallFileName()
{
    const QString path = installIniPath();
    if (!QFileInfo::exists(path))
        return QString();
    QSettings ini(path, QSettings::IniFormat);
    return ini.value(QStringLiteral("Install/filename")).toString().trimmed();
}

// All arguments are scanned, so a later "--filename=" replaces an earlier one. Install.ini is read
// whenever the flag or the name is missing. A command-line name given without the flag is replaced
// by the Install.ini value, even when that value is empty.
FirstRunRequest parseFirstRunArguments(const QStringList& args)
{
    static const QString kFirst = QStringLiteral("--frist=1");
    static const QString kName = QStringLiteral("--filename=");
    FirstRunRequest r;
    qDebug("1");
    for (const QString& arg : args) {
        if (arg.compare(kFirst, Qt::CaseInsensitive) == 0) {
            r.firstRun = true;
            qDebug("2");
        } else if (arg.startsWith(kName, Qt::CaseInsensitive)) {
            r.installerName = arg.mid(kName.size()).trimmed();
            qDebug("3");
        }
    }
    if (r.firstRun && !r.installerName.isEmpty()) {
        qDebug("4");
    } else {
        qDebug("5");
        r.installerName = readInstallFileName();
        if (!r.installerName.isEmpty()) {
            r.firstRun = true;
            qDebug("6");
        }
    }
    qDebug("7");
    return r;
}

// Only plain decimal digits are accepted: "42" gives 42, while "+5", "-1" and "4 2" give 0. The
// limit of nine digits keeps toInt within int range, because 999999999 is below 2^31-1.
int parseRowNumber(const QString& value)
{
    const QString v = value.trimmed();
    if (v.isEmpty() || v.size() > 9)
        return 0;
    for (const QChar c : v) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    }
    return v.toInt();
}

int parseTipNid(const QStringList& args)
{
    static const QString kPrefix = QStringLiteral("--tip-nid=");
    for (const QString& arg : args) {
        if (arg.startsWith(kPrefix, Qt::CaseInsensitive))
            return parseRowNumber(arg.mid(kPrefix.size()));
    }
    return 0;
}

int parseHandOverText(const QString& text)
{
    static const QString kPrefix = QStringLiteral("tip-nid=");
    QString t = text;
    // Only one trailing NUL is dropped; any other NUL makes the text invalid.
    if (t.endsWith(QChar(0)))
        t.chop(1);
    // The length is checked before trimming, so blanks count toward the 64-character limit.
    if (t.size() > kMaxHandOverChars || t.contains(QChar(0)))
        return 0;
    t = t.trimmed();
    if (!t.startsWith(kPrefix, Qt::CaseInsensitive))
        return 0;
    return parseRowNumber(t.mid(kPrefix.size()));
}

QString dumpDirectoryPath()
{
    return QDir(kplat::applicationDirPath()).filePath(QStringLiteral("dump"));
}

bool installCrashHandlers()
{
    return kplat::installCrashHandlers(dumpDirectoryPath(), QStringLiteral("Kestrune"));
}

QString testCrashKind(const QStringList& args)
{
    // Both test hooks do nothing unless the variable is exactly "1". Their prefixes are compared
    // with case, unlike the other switches.
    if (qEnvironmentVariable("KESTRUNE_TEST_HOOKS") != QLatin1String("1"))
        return QString();
    static const QString kPrefix = QStringLiteral("--test-crash=");
    for (const QString& arg : args) {
        if (arg.startsWith(kPrefix))
            return arg.mid(kPrefix.size());
    }
    return QString();
}

int testSlowCopyMs(const QStringList& args)
{
    if (qEnvironmentVariable("KESTRUNE_TEST_HOOKS") != QLatin1String("1"))
        return 0;
    static const QString kPrefix = QStringLiteral("--test-slow-copy=");
    for (const QString& arg : args) {
        if (arg.startsWith(kPrefix))
            return qBound(0, arg.mid(kPrefix.size()).toInt(), 60000);
    }
    return 0;
}

namespace {

// The fault must reach the program's own crash handler: in a build with the
// undefined-behaviour checks, the check of this store would end the program
// first.
__attribute__((no_sanitize("undefined"))) void accessViolation()
{
    // The address comes through a volatile, so the compiler cannot see the
    // null and turn the store into a trap instruction.
    volatile quintptr address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
}

} // namespace

// An unknown kind returns without doing anything.
void runTestCrash(const QString& kind)
{
    if (kind == QLatin1String("main")) {
        accessViolation();
    } else if (kind == QLatin1String("worker")) {
        std::thread(accessViolation).join();
    } else if (kind == QLatin1String("threads")) {
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&ready] {
                ++ready;
                // Each thread spins until all four have started, so the faults happen at nearly
                // the same moment.
                while (ready.load() < 4) {
                }
                accessViolation();
            });
        for (std::thread& t : threads)
            t.join();
    } else if (kind == QLatin1String("abort")) {
        std::abort();
    } else if (kind == QLatin1String("terminate")) {
        // An exception that leaves a thread's function calls std::terminate.
        std::thread([] { throw std::runtime_error("test"); }).join();
    }
}

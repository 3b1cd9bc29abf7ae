/*
 * Answers environment lookups from the current Machine's description, not from the host's
 * environment, and falls back to defaults built from the machine's system drive, user name and
 * computer name. On top of this it expands %NAME% text, finds known folders through the registry
 * with profile fallbacks, and keeps the program's folder from application start. It also tells
 * which folders are system roots or shared system folders, names programs by a hash of their path,
 * and builds the path of each program's lock file.
 */
#include "environment.h"

#include "machine.h"
#include "paths.h"
#include "registry.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QRegularExpression>

namespace kplat {

namespace {

QString defaultValue(const Machine& m, const QString& upper, bool* known)
{
    const QString sys = QString(m.systemDriveLetter()) + QLatin1Char(':');
    const QString user = m.userName();
    const QString profile = sys + QStringLiteral("\\Users\\") + user;
    *known = true;
    if (upper == QLatin1String("SYSTEMDRIVE") || upper == QLatin1String("HOMEDRIVE"))
        return sys;
    if (upper == QLatin1String("WINDIR") || upper == QLatin1String("SYSTEMROOT"))
        return sys + QStringLiteral("\\Windows");
    if (upper == QLatin1String("USERPROFILE"))
        return profile;
    if (upper == QLatin1String("HOMEPATH"))
        return QStringLiteral("\\Users\\") + user;
    if (upper == QLatin1String("USERNAME"))
        return user;
    if (upper == QLatin1String("COMPUTERNAME"))
        return m.computerName();
    if (upper == QLatin1String("APPDATA"))
        return profile + QStringLiteral("\\AppData\\Roaming");
    if (upper == QLatin1String("LOCALAPPDATA"))
        return profile + QStringLiteral("\\AppData\\Local");
    if (upper == QLatin1String("TEMP") || upper == QLatin1String("TMP"))
        return profile + QStringLiteral("\\AppData\\Local\\Temp");
    if (upper == QLatin1String("PROGRAMFILES") || upper == QLatin1String("PROGRAMW6432"))
        return sys + QStringLiteral("\\Program Files");
    if (upper == QLatin1String("PROGRAMFILES(X86)"))
        return sys + QStringLiteral("\\Program Files (x86)");
    if (upper == QLatin1String("COMMONPROGRAMFILES"))
        return sys + QStringLiteral("\\Program Files\\Common Files");
    if (upper == QLatin1String("COMMONPROGRAMFILES(X86)"))
        return sys + QStringLiteral("\\Program Files (x86)\\Common Files");
    if (upper == QLatin1String("PROGRAMDATA") || upper == QLatin1String("ALLUSERSPROFILE"))
        return sys + QStringLiteral("\\ProgramData");
    if (upper == QLatin1String("PUBLIC"))
        return sys + QStringLiteral("\\Users\\Public");
    if (upper == QLatin1String("OS"))
        return QStringLiteral("Windows_NT");
    if (upper == QLatin1String("COMSPEC"))
        return sys + QStringLiteral("\\Windows\\system32\\cmd.exe");
    *known = false;
    return QString();
}

} // namespace

// A null result means unset and an empty one means set to empty. The unsetEnv list wins over env,
// which wins over the defaults. Names are matched without regard to case.
QString envValue(const QString& name)
{
    const auto m = Machine::current();
    const QString upper = name.trimmed().toUpper();
    const MachineDescription& d = m->description();
    for (const QString& u : d.unsetEnv)
        if (u.trimmed().toUpper() == upper)
            return QString();
    for (auto it = d.env.cbegin(); it != d.env.cend(); ++it)
        if (it.key().toUpper() == upper)
            return it.value().isNull() ? QStringLiteral("") : it.value();
    bool known = false;
    const QString v = defaultValue(*m, upper, &known);
    return known ? v : QString();
}

bool envIsSet(const QString& name)
{
    // This depends on envValue keeping null apart from empty.
    return !envValue(name).isNull();
}

QString envPath(const QString& name)
{
    const QString v = envValue(name).trimmed();
    // A value that is blank after trimming gives an empty path, not hostPath of nothing.
    return v.isEmpty() ? QString() : hostPath(v);
}

// Unknown names stay as written, percent signs included. For example, "%TEMP%\x" becomes the temp
// value plus "\x", while "%NOPE%" stays unchanged. Matches do not overlap, so in "%a%b%" only
// "%a%" is looked up.
QString expandEnvironmentStrings(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("%([^%]+)%"));
    QString out;
    int last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        const QString v = envValue(m.captured(1));
        out += v.isNull() ? m.captured(0) : v;
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

QString homePath()
{
    return envPath(QStringLiteral("USERPROFILE"));
}

QString tempPath()
{
    const QString t = envPath(QStringLiteral("TEMP"));
    // The folder is created on every call that yields a path.
    if (!t.isEmpty())
        QDir().mkpath(t);
    return t;
}

// These are the value names under User Shell Folders, as the registry stores them.
QString knownFolderValueName(KnownFolder f)
{
    switch (f) {
    case KnownFolder::Desktop: return QStringLiteral("Desktop");
    case KnownFolder::Documents: return QStringLiteral("Personal");
    case KnownFolder::Downloads: return QStringLiteral("{374DE290-123F-4565-9164-39C4925E467B}");
    case KnownFolder::Pictures: return QStringLiteral("My Pictures");
    case KnownFolder::Videos: return QStringLiteral("My Video");
    case KnownFolder::Music: return QStringLiteral("My Music");
    case KnownFolder::Favorites: return QStringLiteral("Favorites");
    case KnownFolder::StartMenuPrograms: return QStringLiteral("Programs");
    }
    return QString();
}

QString knownFolderPath(KnownFolder f)
{
    static const char kKey[] =
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    // A value that is missing or blank falls back to the profile folder plus the leaf below. A
    // value that is set is expanded first and then mapped to a host path.
    const auto v = Registry::value(QString::fromLatin1(kKey), knownFolderValueName(f));
    if (v && !v->toString().trimmed().isEmpty())
        return hostPath(expandEnvironmentStrings(v->toString().trimmed()));
    QString leaf;
    switch (f) {
    case KnownFolder::Desktop: leaf = QStringLiteral("Desktop"); break;
    case KnownFolder::Documents: leaf = QStringLiteral("Documents"); break;
    case KnownFolder::Downloads: leaf = QStringLiteral("Downloads"); break;
    case KnownFolder::Pictures: leaf = QStringLiteral("Pictures"); break;
    case KnownFolder::Videos: leaf = QStringLiteral("Videos"); break;
    case KnownFolder::Music: leaf = QStringLiteral("Music"); break;
    case KnownFolder::Favorites: leaf = QStringLiteral("Favorites"); break;
    case KnownFolder::StartMenuPrograms:
        leaf = QStringLiteral("AppData/Roaming/Microsoft/Windows/Start Menu/Programs");
        break;
    }
    return homePath() + QLatin1Char('/') + leaf;
}

namespace {

// The program's folder as seen while the application object existed. Work
// that runs after it is gone (writes drained at exit) still belongs there, not
// in whatever the current folder happens to be.
QMutex g_programDirMutex;
// Guarded by g_programDirMutex and filled at most once.
QString g_programDir;

QString latchProgramDir()
{
    QMutexLocker lock(&g_programDirMutex);
    // It stays empty until a call happens while an application object exists. After that it keeps
    // that value even when the object is gone.
    if (g_programDir.isEmpty() && QCoreApplication::instance())
        g_programDir = QCoreApplication::applicationDirPath();
    return g_programDir;
}

// Runs while the application object is being constructed, before the
// program starts threads of its own.
void atApplicationStart()
{
    // Latching here means later calls never depend on the application object still being alive.
    latchProgramDir();
    // With TZ unset the host C library re-reads the zone file on every local
    // time conversion (one stat each), which dominates reading stored times.
    // The zone stays the one of the start for the whole run, as it does for a
    // process on the target system until it is told of a change.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(atApplicationStart)

QString applicationDirPath()
{
    // The override wins over the latched folder; a relative value is resolved against the current
    // folder.
    const QString env = qEnvironmentVariable("KESTRUNE_APP_DIR").trimmed();
    if (!env.isEmpty())
        return QDir::cleanPath(QDir(env).absolutePath());
    return latchProgramDir();
}

namespace {

bool sameFolder(const QString& a, const QString& b)
{
    // An empty path never matches. Otherwise both sides are cleaned as Windows paths and compared
    // without regard to case.
    return !a.isEmpty() && !b.isEmpty() && cleanWindowsPath(a).compare(cleanWindowsPath(b), Qt::CaseInsensitive) == 0;
}

// The Users folder as the machine names it and the one that holds the
// current profile (they differ only on a machine set up unusually).
QStringList usersFolders()
{
    // The first entry comes from the system drive; the second is the parent of the profile and may
    // repeat it.
    QStringList out{resolveCase(Machine::current()->systemDriveRoot() + QStringLiteral("/Users"))};
    const QString home = homePath();
    if (!home.isEmpty())
        out << QFileInfo(home).path();
    return out;
}

} // namespace

// Only exact matches count: drive roots, the Windows and program folders, the profile and the
// Users folders. A subfolder of any of them gives false.
bool isSystemRootFolder(const QString& path)
{
    const QString host = machinePath(path);
    if (host.isEmpty())
        return false;
    for (const Drive& d : Machine::current()->drives())
        if (sameFolder(host, d.hostRoot))
            return true;
    for (const char* var : {"SystemRoot", "windir", "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "ProgramData"})
        if (sameFolder(host, envPath(QLatin1String(var))))
            return true;
    if (sameFolder(host, homePath()))
        return true;
    for (const QString& users : usersFolders())
        if (sameFolder(host, users))
            return true;
    return false;
}

bool isSharedSystemFolder(const QString& path)
{
    const QString host = machinePath(path);
    if (host.isEmpty())
        return false;
    // This is a superset of the system roots. It adds the whole Windows tree, several shared
    // folders as themselves only, and every direct child of a Users folder, such as Users\Public
    // or any profile.
    if (isSystemRootFolder(host))
        return true;
    // The Windows folder with everything in it.
    for (const char* var : {"WINDIR", "SystemRoot"}) {
        const QString win = envPath(QLatin1String(var));
        if (!win.isEmpty() && isSameOrUnder(host, win))
            return true;
    }
    // Further shared folders, each only as itself.
    for (const char* var : {"CommonProgramFiles", "CommonProgramFiles(x86)", "ALLUSERSPROFILE", "PUBLIC",
                            "USERPROFILE", "APPDATA", "LOCALAPPDATA"}) {
        if (sameFolder(host, envPath(QLatin1String(var))))
            return true;
    }
    const QString home = homePath();
    if (!home.isEmpty()
        && (sameFolder(host, home + QStringLiteral("/AppData")) || sameFolder(host, home + QStringLiteral("/AppData/LocalLow"))))
        return true;
    // Every profile folder in the Users folder.
    for (const QString& users : usersFolders())
        if (sameFolder(QFileInfo(host).path(), users))
            return true;
    return false;
}

QString applicationFilePath()
{
    // The real executable's file name is joined to applicationDirPath, so the KESTRUNE_APP_DIR
    // override moves this path too.
    const QString exe = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    const QString dir = applicationDirPath();
    if (exe.isEmpty() || dir.isEmpty())
        return exe;
    return QDir::cleanPath(dir + QLatin1Char('/') + QFileInfo(exe).fileName());
}

QString programPathKey(const QString& programFilePath)
{
    const QString path = QDir::fromNativeSeparators(programFilePath);
    // The result is 32 hex digits. Only the separators are normalized, so paths that differ in
    // case give different keys.
    return QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString programLockFilePath(const QString& programName, const QString& programFilePath)
{
    // The machine's TEMP is used first and the host's temp folder when that is empty, giving for
    // example "<dir>/<program>_<32 hex>.lock".
    QString dir = tempPath();
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return QDir(dir).filePath(QStringLiteral("%1_%2.lock").arg(programName, programPathKey(programFilePath)));
}

} // namespace kplat

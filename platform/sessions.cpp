/*
 * Keeps the machine's console-user and network flags as a small JSON object in session.json in the
 * machine's state folder. Readers parse the file on every call and treat an absent, unreadable,
 * oversized or malformed file as empty, so both flags then read as true. Writers change one key at
 * a time under a lock file and replace the file atomically. Programs for the user's session are
 * started detached, with the service's variables stripped from their environment.
 */
#include "sessions.h"

#include "machine.h"
#include "statelock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>

namespace kplat {

namespace {

QString stateFile()
{
    return QDir(Machine::current()->stateDir()).filePath(QStringLiteral("session.json"));
}

QJsonObject readState()
{
    QFile f(stateFile());
    // A file over 4096 bytes is treated like an absent one. Invalid JSON gives a null document,
    // whose object() is empty.
    if (!f.open(QIODevice::ReadOnly) || f.size() > 4096)
        return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object();
}

// toBool(true) makes a key that is missing or is not a boolean read as true.
bool flag(const char* name)
{
    // A machine nobody has described is connected with its user signed in.
    return readState().value(QLatin1String(name)).toBool(true);
}

bool setFlag(const char* name, bool value)
{
    const QString file = stateFile();
    QDir().mkpath(QFileInfo(file).absolutePath());
    // The lock is held across read, change and write, so two processes setting different keys at
    // once do not lose each other's change. mkpath above ensures the folder for the lock file
    // exists.
    StateFileLock lock(file + QStringLiteral(".lock"));
    QJsonObject o = readState();
    o.insert(QLatin1String(name), value);
    // QSaveFile writes to a temporary file and renames it on commit, so readers never see a
    // half-written file.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    return out.commit();
}

} // namespace

bool isConsoleUserSignedIn()
{
    return flag("consoleUser");
}

bool isNetworkConnected()
{
    return flag("network");
}

namespace sessionstate {
bool setConsoleUserSignedIn(bool signedIn)
{
    return setFlag("consoleUser", signedIn);
}
bool setNetworkConnected(bool connected)
{
    return setFlag("network", connected);
}
} // namespace sessionstate

bool startInActiveUserSession(const QString& program, const QString& workingDir, qint64* pid)
{
    // *pid is cleared first, so a caller sees 0 after any failure.
    if (pid)
        *pid = 0;
    if (!isConsoleUserSignedIn() || !QFileInfo(program).isFile())
        return false;
    // The user's environment, not the service's: the program is no service,
    // and its own folder is where it lies.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("KESTRUNE_SERVICE_NAME"));
    env.remove(QStringLiteral("KESTRUNE_APP_DIR"));
    env.insert(QStringLiteral("KESTRUNE_MACHINE_ROOT"), Machine::current()->root());
    QProcess p;
    p.setProgram(program);
    p.setWorkingDirectory(workingDir);
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    qint64 started = 0;
    // A start that reports no positive process id is treated as a failure.
    if (!p.startDetached(&started) || started <= 0)
        return false;
    if (pid)
        *pid = started;
    return true;
}

} // namespace kplat

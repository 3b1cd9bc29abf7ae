/*
 * Carries out calls to the target system's tools against the emulated machine instead of running
 * real programs. resolveTool turns a bare name or a path into a full path inside the system
 * folder. It logs the call when a test asked for logging and picks a runner, with a test override
 * winning over a built-in emulation. runSystemTool calls that runner at once.
 * startSystemToolDetached wraps it as a process of the emulated machine. One process-wide
 * ToolState behind a single mutex holds the call log, the overrides and the recording flag. The
 * reg and powercfg emulations answer with the tools' own output texts and exit codes.
 */
#include "commands.h"

#include "emulatedtools.h"
#include "environment.h"
#include "files.h"
#include "machine.h"
#include "paths.h"
#include "processes.h"
#include "registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

namespace kplat {

// Marks the tool as started. Output and error default to empty, so a bare exited(0) is a silent
// success.
ToolResult exited(int code, const QByteArray& out, const QByteArray& err)
{
    ToolResult r;
    r.started = true;
    r.exitCode = code;
    r.stdOut = out;
    r.stdErr = err;
    return r;
}

namespace {

// Shared by every thread that calls a tool; each access takes the mutex first.
struct ToolState {
    QMutex mutex;
    QList<tooltest::Call> calls;
    QHash<QString, std::function<ToolResult(const QStringList&)>> overrides;
    bool recording = false;   // only a test asks for the call log
};

ToolState& toolState()
{
    // The function-local static is built once on first use, safely even when threads call at the
    // same time.
    static ToolState s;
    return s;
}

std::optional<RegType> regTypeFromName(const QString& s)
{
    // Matching ignores case, so reg_dword works too. An unknown name gives nullopt, which
    // emulateReg reports as invalid syntax.
    const QString u = s.toUpper();
    if (u == QLatin1String("REG_SZ"))
        return RegType::Sz;
    if (u == QLatin1String("REG_EXPAND_SZ"))
        return RegType::ExpandSz;
    if (u == QLatin1String("REG_MULTI_SZ"))
        return RegType::MultiSz;
    if (u == QLatin1String("REG_DWORD"))
        return RegType::Dword;
    if (u == QLatin1String("REG_QWORD"))
        return RegType::Qword;
    if (u == QLatin1String("REG_BINARY"))
        return RegType::Binary;
    return std::nullopt;
}

// reg add <key> [/v name | /ve] [/t type] [/s sep] [/d data] [/f]
// reg delete <key> [/v name | /ve | /va] [/f]
// reg query <key> [/v name | /ve]
ToolResult emulateReg(const QStringList& args)
{
    // At least the operation and the key are needed. The key is checked only after all switches
    // are parsed.
    if (args.size() < 2)
        return exited(1, {}, "ERROR: Invalid syntax.\r\n");
    const QString op = args.at(0).toLower();
    const QString key = args.at(1);
    QString name;
    bool haveName = false;
    bool allValues = false;
    QString type = QStringLiteral("REG_SZ");
    // The default separator is the two-character text backslash-zero, not a NUL. With it, data
    // a\0b stores the list ["a","b"].
    QString sep = QStringLiteral("\\0");
    QString data;
    // Switch names ignore case, while their values are kept as typed. A later switch overrides an
    // earlier one; /ve after /v clears the name again.
    for (int i = 2; i < args.size(); ++i) {
        const QString a = args.at(i).toLower();
        // On success next advances i past the value it consumed, so the loop does not read that
        // value as a switch.
        auto next = [&](QString* out) {
            if (i + 1 >= args.size())
                return false;
            *out = args.at(++i);
            return true;
        };
        if (a == QLatin1String("/v")) {
            if (!next(&name))
                return exited(1, {}, "ERROR: Invalid syntax.\r\n");
            haveName = true;
        } else if (a == QLatin1String("/ve")) {
            name.clear();
            haveName = true;
        } else if (a == QLatin1String("/va")) {
            allValues = true;
        } else if (a == QLatin1String("/t")) {
            if (!next(&type))
                return exited(1, {}, "ERROR: Invalid syntax.\r\n");
        } else if (a == QLatin1String("/s")) {
            if (!next(&sep))
                return exited(1, {}, "ERROR: Invalid syntax.\r\n");
        } else if (a == QLatin1String("/d")) {
            if (!next(&data))
                return exited(1, {}, "ERROR: Invalid syntax.\r\n");
        } else if (a == QLatin1String("/f") || a == QLatin1String("/reg:64") || a == QLatin1String("/reg:32")) {
            // accepted
        } else {
            return exited(1, {}, "ERROR: Invalid syntax.\r\n");
        }
    }
    if (Registry::canonicalKey(key).isEmpty())
        return exited(1, {}, "ERROR: Invalid key name.\r\n");
    const QByteArray denied = "ERROR: Access is denied.\r\n";

    if (op == QLatin1String("add")) {
        // Without /v or /ve, add only creates the key.
        if (!haveName) {
            const RegStatus s = Registry::createKey(key);
            return s == RegStatus::Ok ? exited(0, "The operation completed successfully.\r\n")
                                      : exited(1, {}, denied);
        }
        const auto t = regTypeFromName(type);
        if (!t)
            return exited(1, {}, "ERROR: Invalid syntax.\r\n");
        RegValue v;
        v.type = *t;
        bool ok = true;
        switch (*t) {
        case RegType::Sz:
        case RegType::ExpandSz:
            v.data = data;
            break;
        case RegType::MultiSz:
            // Empty data stores an empty list, not a list holding one empty string.
            v.data = data.isEmpty() ? QStringList() : data.split(sep);
            break;
        case RegType::Dword: {
            // A "0x" prefix (any case) switches to hex: 0x1F and 31 both give 31. A negative
            // number, or one too large for 32 bits, fails the parse and gives invalid syntax.
            const quint32 n = data.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                  ? data.mid(2).toUInt(&ok, 16) : data.toUInt(&ok, 10);
            v.data = QVariant::fromValue(n);
            break;
        }
        case RegType::Qword: {
            const quint64 n = data.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                  ? data.mid(2).toULongLong(&ok, 16) : data.toULongLong(&ok, 10);
            v.data = QVariant::fromValue(n);
            break;
        }
        case RegType::Binary:
            v.data = QByteArray::fromHex(data.toLatin1());
            break;
        // No type name maps to None, so this case only turns into a syntax error.
        case RegType::None:
            ok = false;
            break;
        }
        if (!ok)
            return exited(1, {}, "ERROR: Invalid syntax.\r\n");
        const RegStatus s = Registry::setValue(key, name, v);
        return s == RegStatus::Ok ? exited(0, "The operation completed successfully.\r\n")
                                  : exited(1, {}, denied);
    }
    if (op == QLatin1String("delete")) {
        RegStatus s;
        // /va deletes every value but keeps the key. It goes on after a failure and reports access
        // denied if any deletion failed. A key without values succeeds.
        if (allValues) {
            s = RegStatus::Ok;
            for (const QString& n : Registry::valueNames(key))
                if (Registry::deleteValue(key, n) != RegStatus::Ok)
                    s = RegStatus::AccessDenied;
        } else if (haveName) {
            s = Registry::deleteValue(key, name);
        } else {
            // Naming no value deletes the key with everything under it.
            s = Registry::deleteTree(key);
        }
        if (s == RegStatus::Ok)
            return exited(0, "The operation completed successfully.\r\n");
        if (s == RegStatus::NotFound)
            return exited(1, {}, "ERROR: The system was unable to find the specified registry key or value.\r\n");
        return exited(1, {}, denied);
    }
    if (op == QLatin1String("query")) {
        if (!Registry::keyExists(key))
            return exited(1, {}, "ERROR: The system was unable to find the specified registry key or value.\r\n");
        // The reply is a blank line, then the canonical key, then one indented line per value: its
        // name, or (Default) for the unnamed value, the RegType's number, and the value as text.
        QByteArray out = "\r\n" + Registry::canonicalKey(key).toUtf8() + "\r\n";
        for (const auto& nv : Registry::values(key)) {
            // A /v filter that matches nothing still exits 0, with the key line only.
            if (haveName && nv.first.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            out += "    " + (nv.first.isEmpty() ? QByteArray("(Default)") : nv.first.toUtf8()) + "    "
                 + QByteArray::number(int(nv.second.type)) + "    " + nv.second.toString().toUtf8() + "\r\n";
        }
        return exited(0, out);
    }
    return exited(1, {}, "ERROR: Invalid syntax.\r\n");
}

// powercfg -h off|on (also /h, -hibernate, /hibernate)
ToolResult emulatePowercfg(const QStringList& args)
{
    // Exactly one switch and one value are accepted; both ignore case.
    if (args.size() != 2)
        return exited(1, {}, "Invalid Parameters -- try \"/?\" for help\r\n");
    const QString sw = args.at(0).toLower();
    if (sw != QLatin1String("-h") && sw != QLatin1String("/h") && sw != QLatin1String("-hibernate")
        && sw != QLatin1String("/hibernate"))
        return exited(1, {}, "Invalid Parameters -- try \"/?\" for help\r\n");
    const QString v = args.at(1).toLower();
    if (v != QLatin1String("on") && v != QLatin1String("off"))
        return exited(1, {}, "Invalid Parameters -- try \"/?\" for help\r\n");
    const bool on = v == QLatin1String("on");
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Power");
    // The registry flag is written before the file is touched. If the deletion then fails, the
    // flag already reads as changed.
    if (Registry::setValue(key, QStringLiteral("HibernateEnabled"), RegValue::dword(on ? 1 : 0)) != RegStatus::Ok)
        return exited(1, {}, "An unexpected error condition has occurred.\r\n");
    if (!on) {
        const QString hiber = Machine::current()->systemDriveRoot() + QStringLiteral("/hiberfil.sys");
        ConfinedInfo info;
        // A file that is already missing counts as success; any other failure to delete is
        // reported.
        if (deleteFileUnder(hiber, QString(), &info) != DeleteStatus::Deleted && !info.missing)
            return exited(1, {}, "An unexpected error condition has occurred.\r\n");
    }
    return exited(0);
}

using Emulation = ToolResult (*)(const QStringList&);

// Takes the file name in lower case without ".exe". A null result means the tool has no emulation.
Emulation emulationFor(const QString& bareLower)
{
    if (bareLower == QLatin1String("reg"))
        return &emulateReg;
    if (bareLower == QLatin1String("powercfg"))
        return &emulatePowercfg;
    if (bareLower == QLatin1String("schtasks"))
        return &emulateSchtasks;
    if (bareLower == QLatin1String("sc"))
        return &emulateSc;
    if (bareLower == QLatin1String("msiexec"))
        return &emulateMsiexec;
    return nullptr;
}

QString systemFolder()
{
    const QString win = envValue(QStringLiteral("WINDIR"));
    // WINDIR is used when set to non-blank text. Otherwise, for system drive C, the base is
    // C:\Windows, and C:\Windows\System32 is then mapped to its host path.
    const QString base = win.trimmed().isEmpty() ? QString(Machine::current()->systemDriveLetter()) + QStringLiteral(":\\Windows")
                                                 : win.trimmed();
    return hostPath(base + QStringLiteral("\\System32"));
}

} // namespace

QString systemToolPath(const QString& tool)
{
    // ".exe" is added unless already present in any case: "reg" gets reg.exe, and "REG.EXE" is
    // kept as it is.
    QString name = tool.trimmed();
    if (!name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name += QStringLiteral(".exe");
    return systemFolder() + QLatin1Char('/') + name;
}

namespace {

// The tool a call names, recorded as called: its full path and what runs for
// it. False for a tool outside the system folder.
bool resolveTool(const QString& tool, const QStringList& args, QString* program,
                 std::function<ToolResult(const QStringList&)>* run)
{
    const QString t = tool.trimmed();
    // Any slash or backslash makes the text a path. A path with a drive letter is mapped to the
    // host; any other is cleaned as a host path. A path outside the system folder is refused
    // before anything is logged.
    if (t.contains(QLatin1Char('/')) || t.contains(QLatin1Char('\\'))) {
        *program = hasDriveLetter(t) ? hostPath(t) : QDir::cleanPath(t);
        if (!isSameOrUnder(*program, systemFolder()))
            return false;   // only tools of the system folder run here
    } else {
        *program = systemToolPath(t);
    }
    // This name is the key for both overrides and emulations, so C:\Windows\System32\Reg.EXE and
    // "reg" reach the same runner.
    QString bare = QFileInfo(*program).fileName().toLower();
    if (bare.endsWith(QLatin1String(".exe")))
        bare.chop(4);

    QMutexLocker l(&toolState().mutex);
    // The call is logged before the runner is known, so a call to a tool with no runner still
    // appears in the log.
    if (toolState().recording)
        toolState().calls.append({*program, args});
    *run = toolState().overrides.value(bare);
    if (!*run) {
        if (Emulation e = emulationFor(bare))
            *run = e;
    }
    return true;
}

} // namespace

ToolResult runSystemTool(const QString& tool, const QStringList& args, int timeoutMs)
{
    Q_UNUSED(timeoutMs); // the emulations finish at once
    QString program;
    std::function<ToolResult(const QStringList&)> run;
    if (!resolveTool(tool, args, &program, &run) || !run)
        return ToolResult();
    return run(args);
}

bool startSystemToolDetached(const QString& tool, const QStringList& args, qint64* pid)
{
    QString program;
    std::function<ToolResult(const QStringList&)> run;
    if (!resolveTool(tool, args, &program, &run) || !run)
        return false;
    // The closure holds its own copies of run and args, because it runs after this call returns. A
    // runner that reports not started gives the process exit code -1.
    const qint64 id = startEmulatedProcess(program, [run, args] {
        const ToolResult r = run(args);
        return r.started ? r.exitCode : -1;
    });
    if (pid)
        *pid = id;
    return true;
}

namespace tooltest {

QList<Call> calls()
{
    QMutexLocker l(&toolState().mutex);
    // Returns a copy made under the lock, so a caller can read it while other threads keep
    // logging.
    return toolState().calls;
}

void override(const QString& tool, std::function<ToolResult(const QStringList&)> fn)
{
    QMutexLocker l(&toolState().mutex);
    // The name is stored in lower case to match the key resolveTool looks up.
    toolState().overrides.insert(tool.toLower(), std::move(fn));
}

void reset()
{
    QMutexLocker l(&toolState().mutex);
    toolState().calls.clear();
    toolState().overrides.clear();
    // Besides forgetting calls and overrides, reset turns logging on.
    toolState().recording = true;
}

void setRecording(bool on)
{
    QMutexLocker l(&toolState().mutex);
    toolState().recording = on;
    // Turning logging off also empties the log; turning it on keeps what is there.
    if (!on)
        toolState().calls.clear();
}

} // namespace tooltest

} // namespace kplat

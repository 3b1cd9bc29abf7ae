/*
 * Manages emulated services. Each service's configuration is kept as values under its own key
 * below the Services registry key, and its running state as a small JSON record per service in the
 * machine's state folder. Read-modify-write steps on records take ManagerLock, and currentRecord
 * resets the record of a service whose process died, which it tells by pid plus process start
 * time. For an own-process service, start launches the image detached with KESTRUNE_SERVICE_NAME
 * set and polls until the program's runAsService marks the record connected; stop sets
 * stopRequested, which the callback runAsService hands its body sees. Share-process services run
 * no process, so start and stop only change the record.
 */
#include "services.h"

#include "environment.h"
#include "machine.h"
#include "paths.h"
#include "processes.h"
#include "registry.h"
#include "statelock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <QSaveFile>
#include <QThread>

namespace kplat {
namespace services {

namespace {

const char kServicesKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services";
// Type bits: create writes 0x10 for own-process and 0x20 for share-process services, and
// ownProcess tests only the 0x20 bit.
constexpr quint32 kTypeOwnProcess = 0x10;
constexpr quint32 kTypeShareProcess = 0x20;

QString stateFolder()
{
    // The folder is created on every call, so records can be written without a setup step.
    const QString dir = Machine::current()->stateDir() + QStringLiteral("/services");
    QDir().mkpath(dir);
    return dir;
}

QString stateFile(const QString& name)
{
    // Records are named by the lower-cased service name, so "Foo" and "foo" share one record.
    return stateFolder() + QLatin1Char('/') + name.toLower() + QStringLiteral(".json");
}

// The running state of one service, as the manager records it.
struct Record {
    ServiceState state = ServiceState::Stopped;
    // 0 when no process belongs to the service, as for share-process services.
    qint64 pid = 0;
    QString processStart;       // the process's start time, so a reused pid is not taken for it
    bool connected = false;     // the program called runAsService
    // Set by stop; the running program's stop callback sees it.
    bool stopRequested = false;
};

// A missing or unreadable file, or one that is not a JSON object, gives a Stopped record without a
// pid, so a service never started reads as stopped.
Record readRecord(const QString& name)
{
    Record r;
    QFile f(stateFile(name));
    if (!f.open(QIODevice::ReadOnly))
        return r;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    const int s = o.value(QStringLiteral("state")).toInt(int(ServiceState::Stopped));
    // A state number outside the enum's Stopped..Running range leaves the default Stopped.
    if (s >= int(ServiceState::Stopped) && s <= int(ServiceState::Running))
        r.state = ServiceState(s);
    // JSON numbers are doubles, so the pid is stored and read as one.
    r.pid = qint64(o.value(QStringLiteral("pid")).toDouble());
    r.processStart = o.value(QStringLiteral("processStart")).toString();
    r.connected = o.value(QStringLiteral("connected")).toBool();
    r.stopRequested = o.value(QStringLiteral("stopRequested")).toBool();
    return r;
}

bool writeRecord(const QString& name, const Record& r)
{
    QJsonObject o;
    o.insert(QStringLiteral("state"), int(r.state));
    o.insert(QStringLiteral("pid"), double(r.pid));
    o.insert(QStringLiteral("processStart"), r.processStart);
    o.insert(QStringLiteral("connected"), r.connected);
    o.insert(QStringLiteral("stopRequested"), r.stopRequested);
    // Readers that poll without the lock see the old or the new record whole.
    QSaveFile f(stateFile(name));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    // false when the file cannot be opened or committed; the old record then stays in place.
    return f.commit();
}

// The start time of a process (clock ticks since boot), empty when it is gone.
QString processStartTime(qint64 pid)
{
    if (pid <= 0)
        return QString();
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray s = f.readAll();
    // The command name in parentheses may contain spaces or ')', so fields are counted from the
    // last ')'.
    const int close = s.lastIndexOf(')');
    if (close < 0)
        return QString();
    // Fields after "(comm)": state is field 3, starttime field 22.
    const QList<QByteArray> fields = s.mid(close + 2).split(' ');
    // The first field after ") " is field 3, so starttime, field 22, is at index 22 - 3 = 19.
    return fields.size() > 19 ? QString::fromLatin1(fields.at(19)) : QString();
}

bool isAlive(const Record& r)
{
    // A pid reused by another process has a different start time, so it does not count as the
    // service's program.
    return r.pid > 0 && isProcessRunning(r.pid) && processStartTime(r.pid) == r.processStart;
}

// Serialises the manager's read-modify-write steps between the threads of
// this process and between processes.
class ManagerLock {
public:
    // Holds the lock for the object's lifetime, so callers scope it to one block.
    ManagerLock()
        : m_lock(stateFolder() + QStringLiteral("/manager.lock"))
    {
    }

private:
    StateFileLock m_lock;
};

// Maps registry outcomes onto the module's error codes; AccessDenied comes, for instance, from
// keys a test made refuse writes.
int statusToError(RegStatus s)
{
    switch (s) {
    case RegStatus::Ok: return kSuccess;
    case RegStatus::AccessDenied: return kAccessDenied;
    case RegStatus::NotFound: return kDoesNotExist;
    case RegStatus::Error: return kInternalError;
    }
    return kInternalError;
}

bool validName(const QString& name)
{
    // A name must not be blank or hold a separator, which would address a deeper key below
    // Services, and has 256 characters at most.
    return !name.trimmed().isEmpty() && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char('/'))
        && name.size() <= 256;
}

bool ownProcess(const QString& name)
{
    const auto type = Registry::value(registryKey(name), QStringLiteral("Type"));
    // A missing Type value counts as own-process; otherwise only the 0x20 share bit decides, so
    // 0x110 is own-process and 0x20 is not.
    return !type || (type->toUInt64() & kTypeShareProcess) == 0;
}

// The record with a dead program's state corrected; call under the lock.
Record currentRecord(const QString& name)
{
    Record r = readRecord(name);
    // Only a non-stopped record with a pid is checked, so a share-process service's Running
    // record, with pid 0, is kept. A dead program's record is replaced on disk too, so later
    // readers see it corrected.
    if (r.state != ServiceState::Stopped && r.pid > 0 && !isAlive(r)) {
        r = Record();
        writeRecord(name, r);
    }
    return r;
}

} // namespace

QString registryKey(const QString& name)
{
    // Builds the path without checking the name; exists() applies validName first.
    return QLatin1String(kServicesKey) + QLatin1Char('\\') + name;
}

bool exists(const QString& name)
{
    // Names that validName rejects count as not existing without asking the registry.
    return validName(name) && Registry::keyExists(registryKey(name));
}

std::optional<ServiceConfig> config(const QString& name)
{
    if (!exists(name))
        return std::nullopt;
    const QString key = registryKey(name);
    auto text = [&key](const char* value) {
        const auto v = Registry::value(key, QLatin1String(value));
        return v ? v->toString() : QString();
    };
    ServiceConfig c;
    c.name = name;
    c.displayName = text("DisplayName");
    // An empty or missing DisplayName falls back to the service name.
    if (c.displayName.isEmpty())
        c.displayName = name;
    c.commandLine = text("ImagePath");
    c.description = text("Description");
    const auto start = Registry::value(key, QStringLiteral("Start"));
    const quint64 s = start ? start->toUInt64() : quint64(ServiceStartType::Demand);
    // A missing Start value means Demand, and a number above 4 is taken as Demand too instead of
    // being cast into the enum.
    c.startType = s <= 4 ? ServiceStartType(s) : ServiceStartType::Demand;
    c.ownProcess = ownProcess(name);
    return c;
}

int create(const ServiceConfig& c)
{
    if (!validName(c.name))
        return kInvalidName;
    if (exists(c.name))
        return kServiceExists;
    const QString key = registryKey(c.name);
    const QList<QPair<QString, RegValue>> values = {
        {QStringLiteral("Type"), RegValue::dword(c.ownProcess ? kTypeOwnProcess : kTypeShareProcess)},
        {QStringLiteral("Start"), RegValue::dword(quint32(c.startType))},
        {QStringLiteral("ErrorControl"), RegValue::dword(1)},
        {QStringLiteral("ImagePath"), RegValue::expandSz(c.commandLine)},
        {QStringLiteral("DisplayName"), RegValue::sz(c.displayName.isEmpty() ? c.name : c.displayName)},
        {QStringLiteral("ObjectName"), RegValue::sz(QStringLiteral("LocalSystem"))},
    };
    RegStatus s = Registry::createKey(key);
    // Values are written in order, and the first failure stops the rest.
    for (int i = 0; s == RegStatus::Ok && i < values.size(); ++i)
        s = Registry::setValue(key, values[i].first, values[i].second);
    if (s == RegStatus::Ok && !c.description.isEmpty())
        s = Registry::setValue(key, QStringLiteral("Description"), RegValue::sz(c.description));
    if (s != RegStatus::Ok) {
        // No half-made service is left behind.
        Registry::deleteTree(key);
        return statusToError(s);
    }
    // A record left behind by an earlier service of the same name, which remove does not delete,
    // is dropped once it is or has been corrected to Stopped.
    ManagerLock lock;
    const Record r = currentRecord(c.name);
    if (r.state == ServiceState::Stopped)
        QFile::remove(stateFile(c.name));
    return kSuccess;
}

// Empty strings and an empty start leave that value unchanged; writes stop at the first failure,
// and values already written stay.
int changeConfig(const QString& name, std::optional<ServiceStartType> start, const QString& commandLine,
                 const QString& displayName)
{
    if (!exists(name))
        return kDoesNotExist;
    const QString key = registryKey(name);
    RegStatus s = RegStatus::Ok;
    if (start)
        s = Registry::setValue(key, QStringLiteral("Start"), RegValue::dword(quint32(*start)));
    if (s == RegStatus::Ok && !commandLine.isEmpty())
        s = Registry::setValue(key, QStringLiteral("ImagePath"), RegValue::expandSz(commandLine));
    if (s == RegStatus::Ok && !displayName.isEmpty())
        s = Registry::setValue(key, QStringLiteral("DisplayName"), RegValue::sz(displayName));
    return statusToError(s);
}

int setDescription(const QString& name, const QString& description)
{
    if (!exists(name))
        return kDoesNotExist;
    return statusToError(Registry::setValue(registryKey(name), QStringLiteral("Description"), RegValue::sz(description)));
}

int remove(const QString& name)
{
    if (!exists(name))
        return kDoesNotExist;
    // Deletes only the registry key; the record file is left as it is.
    return statusToError(Registry::deleteTree(registryKey(name)));
}

std::optional<ServiceState> state(const QString& name)
{
    if (!exists(name))
        return std::nullopt;
    ManagerLock lock;
    return currentRecord(name).state;
}

qint64 processId(const QString& name)
{
    if (!exists(name))
        return 0;
    ManagerLock lock;
    const Record r = currentRecord(name);
    // A stopped service reports 0, whatever pid its record holds.
    return r.state == ServiceState::Stopped ? 0 : r.pid;
}

int stop(const QString& name)
{
    if (!exists(name))
        return kDoesNotExist;
    const bool own = ownProcess(name);
    ManagerLock lock;
    Record r = currentRecord(name);
    switch (r.state) {
    case ServiceState::Stopped:
        return kNotActive;
    case ServiceState::StartPending:
    case ServiceState::StopPending:
        return kCannotAcceptControl;
    case ServiceState::Running:
        break;
    }
    // A share-process service, or a running record without a pid, has no program to tell and
    // becomes Stopped at once. An own-process program is only asked, and its record is cleared
    // when its runAsService returns.
    if (!own || r.pid <= 0) {
        r = Record();
    } else {
        r.state = ServiceState::StopPending;
        r.stopRequested = true;
    }
    return writeRecord(name, r) ? kSuccess : kInternalError;
}

int start(const QString& name, int connectWaitMs)
{
    const auto c = config(name);
    if (!c)
        return kDoesNotExist;
    if (c->startType == ServiceStartType::Disabled)
        return kServiceDisabled;
    qint64 pid = 0;
    {
        ManagerLock lock;
        Record r = currentRecord(name);
        if (r.state != ServiceState::Stopped)
            return kAlreadyRunning;
        // A share-process service starts no process: its record just becomes Running, with pid 0.
        if (!c->ownProcess) {
            r.state = ServiceState::Running;
            return writeRecord(name, r) ? kSuccess : kInternalError;
        }
        // Environment strings in the image path are expanded before splitting, and the first part
        // is mapped to a host path; a missing or non-file program gives kFileNotFound.
        const QStringList args = splitCommandLine(expandEnvironmentStrings(c->commandLine));
        const QString program = args.isEmpty() ? QString() : hostPath(args.first());
        if (program.isEmpty() || !QFileInfo(program).isFile())
            return kFileNotFound;
        QProcess p;
        p.setProgram(program);
        p.setArguments(args.mid(1));
        // The program runs in its own folder, with standard input at the null device.
        p.setWorkingDirectory(QFileInfo(program).absolutePath());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // runAsService compares this variable with its own name to know it was started as this
        // service.
        env.insert(QStringLiteral("KESTRUNE_SERVICE_NAME"), name);
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        // The lock is held until the record names the process, so its
        // runAsService cannot look before.
        if (!p.startDetached(&pid) || pid <= 0)
            return kBadExeFormat;
        // A fresh StartPending record with the new pid and its start time, so isAlive can tell the
        // child from a later process with the same pid.
        r = Record();
        r.state = ServiceState::StartPending;
        r.pid = pid;
        r.processStart = processStartTime(pid);
        if (!writeRecord(name, r))
            return kInternalError;
    }
    QElapsedTimer t;
    t.start();
    // Polls every 10 ms and takes the lock only for each look, so the program's runAsService can
    // take it in between.
    while (true) {
        {
            ManagerLock lock;
            const Record r = readRecord(name);
            if (r.pid != pid)
                return kSuccess;   // it connected, and has even ended already
            if (r.connected)
                return kSuccess;
            // A program that dies before connecting leaves the service Stopped and the start
            // reported as timed out.
            if (!isAlive(r)) {
                writeRecord(name, Record());
                return kRequestTimeout;
            }
            // Once connectWaitMs has passed without a connection, the program is terminated and
            // the record cleared.
            if (t.elapsed() >= connectWaitMs) {
                terminateProcess(pid);
                writeRecord(name, Record());
                return kRequestTimeout;
            }
        }
        QThread::msleep(10);
    }
}

// Starts, in case-insensitive name order, each own-process service set to Auto that is Stopped,
// and returns "name: code" for each one that failed.
QStringList startAutomaticServices()
{
    QStringList failed;
    QStringList names = Registry::subKeys(QLatin1String(kServicesKey));
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    for (const QString& name : qAsConst(names)) {
        const auto c = config(name);
        if (!c || !c->ownProcess || c->startType != ServiceStartType::Auto)
            continue;
        if (state(name) != ServiceState::Stopped)
            continue;
        const int rc = start(name);
        // kAlreadyRunning is not a failure, since another program may start the service between
        // the state check and start.
        if (rc != kSuccess && rc != kAlreadyRunning)
            failed << QStringLiteral("%1: %2").arg(name).arg(rc);
    }
    return failed;
}

int runAsService(const QString& name, const std::function<void(const std::function<bool(int)>&)>& body)
{
    const QString startedAs = qEnvironmentVariable("KESTRUNE_SERVICE_NAME");
    // Only a process whose KESTRUNE_SERVICE_NAME matches this name case-insensitively may connect;
    // any other caller gets kFailedControllerConnect.
    if (startedAs.compare(name, Qt::CaseInsensitive) != 0)
        return kFailedControllerConnect;
    // Programs this service starts are no services themselves.
    qunsetenv("KESTRUNE_SERVICE_NAME");
    const qint64 self = currentProcessId();
    {
        ManagerLock lock;
        Record r = readRecord(name);
        // The record must also name this process, so a process that inherited the variable but is
        // not the one start launched cannot connect.
        if (r.pid != self)
            return kFailedControllerConnect;
        // connected is what start's wait loop looks for; the record is written as StartPending and
        // then as Running, both with connected set.
        r.connected = true;
        r.state = ServiceState::StartPending;
        writeRecord(name, r);
        r.state = ServiceState::Running;
        writeRecord(name, r);
    }
    // The callback given to body polls the record without the lock, at most every 25 ms. It
    // returns true once stop is requested or the record no longer names this process, and false
    // after waitMs: with 60 it sleeps 25, 25 and 10 ms first, and with 0 it checks once.
    const auto stopRequested = [name, self](int waitMs) {
        QElapsedTimer t;
        t.start();
        while (true) {
            const Record r = readRecord(name);
            if (r.pid != self || r.stopRequested)
                return true;
            const qint64 left = qint64(waitMs) - t.elapsed();
            if (left <= 0)
                return false;
            QThread::msleep(ulong(qMin<qint64>(left, 25)));
        }
    };
    if (body)
        body(stopRequested);
    ManagerLock lock;
    // Cleared only while the record still names this process, so a newer start's record is not
    // overwritten.
    if (readRecord(name).pid == self)
        writeRecord(name, Record());
    return kSuccess;
}

} // namespace services
} // namespace kplat

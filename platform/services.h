#pragma once
// The service control manager: install, configure, stop and start the suite's
// keep-alive service (and the system services a tweak switches), and the
// service side (dispatcher and status) inside a service program.
//
// Emulation: a service's configuration lives where the target system keeps it,
// under "HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<name>" (Type,
// Start, ErrorControl, ImagePath, DisplayName, Description, ObjectName), so the
// registry, the "sc" tool and this interface always agree. The running state
// of each service lives in the machine's state folder (state/services/), under
// a lock file, so several processes may use the manager at once.
//
// An own-process service (Type 0x10) is run as a program: start() spawns the
// ImagePath command line (Windows form, through the drive table) with
// KESTRUNE_SERVICE_NAME set, and waits until the program has connected through
// runAsService(). A stop is a request that the running program sees through
// the function runAsService() hands its body. A service of a shared process
// (Type 0x20, such as the system's own services) has no program here: start
// and stop only change its recorded state. A service whose program died is
// Stopped.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kplat {

enum class ServiceStartType { Boot = 0, System = 1, Auto = 2, Demand = 3, Disabled = 4 };
enum class ServiceState { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

struct ServiceConfig {
    QString name;
    QString displayName;
    QString commandLine;     // Windows form, e.g. "\"C:\\...\\Pellorin.exe\" --service"
    ServiceStartType startType = ServiceStartType::Auto;
    QString description;
    bool ownProcess = true;  // Type 0x10; false: 0x20 (a shared process)
};

// System error codes as the target system gives them.
namespace services {
constexpr int kSuccess = 0;
constexpr int kFileNotFound = 2;              // the service's program does not exist
constexpr int kAccessDenied = 5;              // the registry refused the change
constexpr int kInvalidName = 123;
constexpr int kBadExeFormat = 193;            // the program could not be run
constexpr int kRequestTimeout = 1053;         // the program did not connect as a service
constexpr int kAlreadyRunning = 1056;
constexpr int kDoesNotExist = 1060;
constexpr int kCannotAcceptControl = 1061;    // stop while starting or stopping
constexpr int kNotActive = 1062;              // stop of a stopped service
constexpr int kFailedControllerConnect = 1063;// runAsService outside the manager
constexpr int kServiceDisabled = 1058;
constexpr int kServiceExists = 1073;
constexpr int kInternalError = 1359;

// The registry key of a service.
QString registryKey(const QString& name);

bool exists(const QString& name);
std::optional<ServiceConfig> config(const QString& name);
int create(const ServiceConfig& c);
// An unset start type and an empty command line or display name leave that
// part as it is.
int changeConfig(const QString& name, std::optional<ServiceStartType> start, const QString& commandLine,
                 const QString& displayName);
int setDescription(const QString& name, const QString& description);
// Removes the service's configuration; a running service stays running until
// stopped, as on the target system.
int remove(const QString& name);
// nullopt when the service does not exist.
std::optional<ServiceState> state(const QString& name);
// The process of a running own-process service, 0 when none.
qint64 processId(const QString& name);
// Asks a running service to stop and returns at once (0), as the stop control.
int stop(const QString& name);
// Starts a stopped service (no arguments); returns once an own-process service
// has connected, or with kRequestTimeout when it did not within connectWaitMs.
int start(const QString& name, int connectWaitMs = 10000);

// The system's start: starts every stopped own-process service whose start
// type is automatic, in name order. Returns the names that did not start,
// each with its error code ("name: code").
QStringList startAutomaticServices();

// Service side: reports StartPending, then Running, calls body with a function
// that waits up to waitMs for a stop or shutdown request and tells whether one
// came, then reports Stopped. Returns the process exit code:
// kFailedControllerConnect, without calling body, when this process was not
// started by the manager as that service.
int runAsService(const QString& name, const std::function<void(const std::function<bool(int waitMs)>& stopRequested)>& body);
} // namespace services

} // namespace kplat

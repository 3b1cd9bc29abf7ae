#pragma once
// The service control manager: install, configure, stop and start the suite's
// keep-alive service, and the service side (dispatcher and status) inside it.
// Backend: arrives with the keep-alive service installation; the emulation keeps
// the service table in the machine's state folder and runs a service as a
// process of the suite started with its command line.

#include <QString>
#include <functional>
#include <optional>

namespace kplat {

enum class ServiceStartType { Auto = 2, Demand = 3, Disabled = 4 };
enum class ServiceState { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

struct ServiceConfig {
    QString name;
    QString displayName;
    QString commandLine;     // Windows form, e.g. "\"C:\\...\\Pellorin.exe\" --service"
    ServiceStartType startType = ServiceStartType::Auto;
    QString description;
};

// System error codes as the target system gives them (0 success; 1056 already
// running; 1060 does not exist; 5 access denied).
namespace services {
bool exists(const QString& name);
std::optional<ServiceConfig> config(const QString& name);
int create(const ServiceConfig& c);
int changeConfig(const QString& name, ServiceStartType start, const QString& commandLine,
                 const QString& displayName);
int setDescription(const QString& name, const QString& description);
std::optional<ServiceState> state(const QString& name);
int stop(const QString& name);
int start(const QString& name);

// Service side: reports StartPending, then Running, calls body with a function
// that tells whether a stop or shutdown was requested, then reports Stopped.
// Returns the process exit code.
int runAsService(const QString& name, const std::function<void(const std::function<bool(int waitMs)>& stopRequested)>& body);
} // namespace services

} // namespace kplat

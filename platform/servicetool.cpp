// The service control tool ("sc") over the emulated service manager
// (services.h): query, start, stop and config, with the tool's "option= value"
// pairs, messages and exit codes (the system error code of a failure).

#include "emulatedtools.h"

#include "services.h"

#include <QHash>

#include <optional>

namespace kplat {

namespace {

// Maps a system error code to the message the tool prints after the FAILED line. Any code not
// listed here, such as kInvalidName, kBadExeFormat or kServiceExists, gets the generic text.
QByteArray errorText(int code)
{
    switch (code) {
    case services::kAccessDenied: return "Access is denied.";
    case services::kAlreadyRunning: return "An instance of the service is already running.";
    case services::kServiceDisabled:
        return "The service cannot be started, either because it is disabled or because it has no enabled devices "
               "associated with it.";
    case services::kDoesNotExist: return "The specified service does not exist as an installed service.";
    case services::kCannotAcceptControl: return "The service cannot accept control messages at this time.";
    case services::kNotActive: return "The service has not been started.";
    case services::kRequestTimeout:
        return "The service did not respond to the start or control request in a timely fashion.";
    case services::kFileNotFound: return "The system cannot find the file specified.";
    default: return "The operation failed.";
    }
}

// The error code becomes the process exit code as well as the printed number. For example,
// failed("StartService", 1060) exits with 1060 and prints "[SC] StartService FAILED 1060:", a
// blank line, the message and another blank line, all with CRLF line ends.
ToolResult failed(const char* call, int code)
{
    return exited(code, QByteArray("[SC] ") + call + " FAILED " + QByteArray::number(code) + ":\r\n\r\n"
                              + errorText(code) + "\r\n\r\n");
}

const QByteArray kUsage = "DESCRIPTION:\r\n        SC is a command line program used for communicating with the\r\n"
                          "        Service Control Manager and services.\r\n";

// Names for the STATE column. The return after the switch covers a value outside the enum, which
// is then shown as STOPPED.
const char* stateName(ServiceState s)
{
    switch (s) {
    case ServiceState::Stopped: return "STOPPED";
    case ServiceState::StartPending: return "START_PENDING";
    case ServiceState::StopPending: return "STOP_PENDING";
    case ServiceState::Running: return "RUNNING";
    }
    return "STOPPED";
}

// Builds the block printed after a successful query, start or stop. The number in the STATE column
// is the enum value, so Running prints as "4  RUNNING".
QByteArray statusBlock(const QString& name)
{
    const auto c = services::config(name);
    const ServiceState s = services::state(name).value_or(ServiceState::Stopped);
    // A missing configuration counts as own-process, and a missing state counts as Stopped, so the
    // block can always be built. WIN32_EXIT_CODE is printed as 0 in every case.
    const bool own = !c || c->ownProcess;
    return "\r\nSERVICE_NAME: " + name.toUtf8() + "\r\n        TYPE               : "
           + (own ? QByteArray("10  WIN32_OWN_PROCESS") : QByteArray("20  WIN32_SHARE_PROCESS"))
           + "\r\n        STATE              : " + QByteArray::number(int(s)) + "  " + stateName(s)
           + "\r\n        WIN32_EXIT_CODE    : 0  (0x0)\r\n";
}

// Matching ignores case. "delayed-auto" becomes plain Auto, so the delay is not recorded. Any
// other word yields nullopt, and emulateSc then prints the usage text.
std::optional<ServiceStartType> startTypeFromText(const QString& text)
{
    const QString t = text.toLower();
    if (t == QLatin1String("boot"))
        return ServiceStartType::Boot;
    if (t == QLatin1String("system"))
        return ServiceStartType::System;
    if (t == QLatin1String("auto") || t == QLatin1String("delayed-auto"))
        return ServiceStartType::Auto;
    if (t == QLatin1String("demand"))
        return ServiceStartType::Demand;
    if (t == QLatin1String("disabled"))
        return ServiceStartType::Disabled;
    return std::nullopt;
}

// "start= disabled" (two arguments, as the tool wants them) or "start=disabled".
bool readOptions(const QStringList& args, int from, QHash<QString, QString>* options)
{
    // Every argument from `from` onward must hold '=' after at least one character; a bare word or
    // "=x" makes the whole parse fail. Keys are lower-cased, values are kept as given, and a
    // repeated key keeps its last value.
    for (int i = from; i < args.size(); ++i) {
        const QString a = args.at(i);
        const int eq = a.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return false;
        const QString key = a.left(eq).toLower();
        QString value = a.mid(eq + 1);
        // An empty value takes the next argument. So {"start=", "demand"} gives start→demand,
        // while a trailing "start=" with nothing after it fails.
        if (value.isEmpty()) {
            if (i + 1 >= args.size())
                return false;
            value = args.at(++i);
        }
        options->insert(key, value);
    }
    return true;
}

} // namespace

// sc query <name> | sc start <name> | sc stop <name>
// sc config <name> [start= boot|system|auto|demand|disabled|delayed-auto]
//                  [binPath= <command line>] [DisplayName= <name>]
ToolResult emulateSc(const QStringList& args)
{
    // The tool needs both a verb and a service name; with fewer arguments it prints the usage text
    // and exits with 1639.
    if (args.size() < 2)
        return exited(1639, kUsage);
    const QString verb = args.at(0).toLower();
    const QString name = args.at(1);

    // "queryex" is handled exactly like "query". A name with no configuration fails with
    // kDoesNotExist under the OpenService label, and nothing else is printed.
    if (verb == QLatin1String("query") || verb == QLatin1String("queryex")) {
        if (!services::exists(name))
            return failed("EnumQueryServicesStatus:OpenService", services::kDoesNotExist);
        return exited(0, statusBlock(name));
    }
    // There is no existence check here: the code returned by services::start decides whether the
    // status block or the failure is printed.
    if (verb == QLatin1String("start")) {
        const int code = services::start(name);
        return code == services::kSuccess ? exited(0, statusBlock(name)) : failed("StartService", code);
    }
    if (verb == QLatin1String("stop")) {
        // Existence is checked before the stop request, so an unknown name reports kDoesNotExist
        // under OpenService, as query does.
        if (!services::exists(name))
            return failed("OpenService", services::kDoesNotExist);
        const int code = services::stop(name);
        return code == services::kSuccess ? exited(0, statusBlock(name)) : failed("ControlService", code);
    }
    if (verb == QLatin1String("config")) {
        QHash<QString, QString> options;
        // Options are read from the third argument on. A config command with no options, or with a
        // malformed one, prints the usage text.
        if (!readOptions(args, 2, &options) || options.isEmpty())
            return exited(1639, kUsage);
        std::optional<ServiceStartType> start;
        // An unknown start word rejects the whole command before anything is checked or changed.
        if (options.contains(QStringLiteral("start"))) {
            start = startTypeFromText(options.value(QStringLiteral("start")));
            if (!start)
                return exited(1639, kUsage);
        }
        // Any key other than start, binpath or displayname prints the usage text. Because this
        // check runs before the existence check, bad syntax gives usage even for an unknown
        // service.
        for (auto it = options.cbegin(); it != options.cend(); ++it)
            if (it.key() != QLatin1String("start") && it.key() != QLatin1String("binpath")
                && it.key() != QLatin1String("displayname"))
                return exited(1639, kUsage);
        if (!services::exists(name))
            return failed("OpenService", services::kDoesNotExist);
        // An absent binPath= or DisplayName= reaches changeConfig as an empty text, and an absent
        // start= as nullopt, so those parts of the configuration stay as they are.
        const int code = services::changeConfig(name, start, options.value(QStringLiteral("binpath")),
                                                options.value(QStringLiteral("displayname")));
        return code == services::kSuccess ? exited(0, "[SC] ChangeServiceConfig SUCCESS\r\n")
                                          : failed("ChangeServiceConfig", code);
    }
    // Any other verb prints the usage text with 1639.
    return exited(1639, kUsage);
}

} // namespace kplat

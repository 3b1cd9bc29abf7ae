// The task scheduler's command-line tool. The emulated task table is a JSON
// file in the machine's state folder, "scheduledtasks.json": task path (as
// created, compared ignoring case) -> enabled flag and action. Another program
// of the suite may change it at the same time, so every call takes a lock
// file and writes the table atomically.

#include "emulatedtools.h"

#include "machine.h"
#include "statelock.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace kplat {

namespace {

const QByteArray kInvalidSyntax = "ERROR: Invalid syntax. Type \"SCHTASKS /?\" for usage.\r\n";
const QByteArray kNotFound = "ERROR: The system cannot find the file specified.\r\n";


// "\Folder\Name" for "Folder\Name" or "/Folder/Name".
QString taskPath(const QString& text)
{
    QString p = text.trimmed();
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (!p.startsWith(QLatin1Char('\\')))
        p.prepend(QLatin1Char('\\'));
    return p;
}

class TaskTable {
public:
    TaskTable()
        : m_path(QDir(Machine::current()->stateDir()).filePath(QStringLiteral("scheduledtasks.json")))
        , m_lock(m_path + QStringLiteral(".lock"))
    {
        QFile f(m_path);
        if (f.open(QIODevice::ReadOnly))
            m_tasks = QJsonDocument::fromJson(f.readAll()).object();
    }

    bool locked() const { return m_lock.isLocked(); }

    // The stored spelling of a task path, or empty.
    QString find(const QString& path) const
    {
        for (auto it = m_tasks.constBegin(); it != m_tasks.constEnd(); ++it)
            if (it.key().compare(path, Qt::CaseInsensitive) == 0)
                return it.key();
        return QString();
    }
    QJsonObject task(const QString& key) const { return m_tasks.value(key).toObject(); }
    void put(const QString& key, const QJsonObject& t) { m_tasks.insert(key, t); }
    void remove(const QString& key) { m_tasks.remove(key); }

    bool save()
    {
        QSaveFile f(m_path);
        return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(m_tasks).toJson()) >= 0 && f.commit();
    }

private:
    QString m_path;
    StateFileLock m_lock;
    QJsonObject m_tasks;
};

} // namespace

// schtasks /create /tn <name> /tr <command> [/sc <schedule>] [/f] ...
// schtasks /change /tn <name> [/enable | /disable] [/tr <command>]
// schtasks /query /tn <name> [/fo list]
// schtasks /delete /tn <name> [/f]
ToolResult emulateSchtasks(const QStringList& args)
{
    if (args.isEmpty())
        return exited(1, {}, kInvalidSyntax);
    const QString verb = args.at(0).toLower();
    QString name;
    QString action;
    bool force = false;
    int enable = -1;   // -1 unchanged, 0 disable, 1 enable
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args.at(i).toLower();
        const bool hasNext = i + 1 < args.size();
        if (a == QLatin1String("/tn") && hasNext) {
            name = taskPath(args.at(++i));
        } else if (a == QLatin1String("/tr") && hasNext) {
            action = args.at(++i);
        } else if ((a == QLatin1String("/sc") || a == QLatin1String("/ru") || a == QLatin1String("/fo")
                    || a == QLatin1String("/rl") || a == QLatin1String("/st")) && hasNext) {
            ++i;   // schedule, account and format are not modelled
        } else if (a == QLatin1String("/f")) {
            force = true;
        } else if (a == QLatin1String("/enable")) {
            enable = 1;
        } else if (a == QLatin1String("/disable")) {
            enable = 0;
        } else if (a == QLatin1String("/v")) {
        } else {
            return exited(1, {}, kInvalidSyntax);
        }
    }
    if (name.size() < 2)
        return exited(1, {}, kInvalidSyntax);

    TaskTable table;
    if (!table.locked())
        return exited(1, {}, "ERROR: The task scheduler is busy.\r\n");
    const QString key = table.find(name);
    const QByteArray quoted = "\"" + name.toUtf8() + "\"";

    if (verb == QLatin1String("/create")) {
        if (action.isEmpty())
            return exited(1, {}, kInvalidSyntax);
        if (!key.isEmpty() && !force)
            return exited(1, {}, "ERROR: Cannot create a file when that file already exists.\r\n");
        if (!key.isEmpty())
            table.remove(key);
        table.put(name, QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("action"), action}});
        if (!table.save())
            return exited(1, {}, "ERROR: Access is denied.\r\n");
        return exited(0, "SUCCESS: The scheduled task " + quoted + " has successfully been created.\r\n");
    }
    if (key.isEmpty())
        return exited(1, {}, kNotFound);
    if (verb == QLatin1String("/change")) {
        if (enable < 0 && action.isEmpty())
            return exited(1, {}, kInvalidSyntax);
        QJsonObject t = table.task(key);
        if (enable >= 0)
            t.insert(QStringLiteral("enabled"), enable == 1);
        if (!action.isEmpty())
            t.insert(QStringLiteral("action"), action);
        table.put(key, t);
        if (!table.save())
            return exited(1, {}, "ERROR: Access is denied.\r\n");
        return exited(0, "SUCCESS: The parameters of scheduled task " + quoted + " have been changed.\r\n");
    }
    if (verb == QLatin1String("/query")) {
        const QJsonObject t = table.task(key);
        const int slash = key.lastIndexOf(QLatin1Char('\\'));
        const QString folder = slash > 0 ? key.left(slash) : QStringLiteral("\\");
        QByteArray out = "\r\nFolder: " + folder.toUtf8() + "\r\nHostName:      "
                         + Machine::current()->computerName().toUtf8() + "\r\nTaskName:      " + key.toUtf8()
                         + "\r\nNext Run Time: N/A\r\nStatus:        "
                         + (t.value(QStringLiteral("enabled")).toBool(true) ? "Ready" : "Disabled") + "\r\n";
        return exited(0, out);
    }
    if (verb == QLatin1String("/delete")) {
        table.remove(key);
        if (!table.save())
            return exited(1, {}, "ERROR: Access is denied.\r\n");
        return exited(0, "SUCCESS: The scheduled task " + quoted + " was successfully deleted.\r\n");
    }
    return exited(1, {}, kInvalidSyntax);
}

} // namespace kplat

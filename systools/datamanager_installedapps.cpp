// CDataManager::scanInstalledApps: the installed-program list from the
// Uninstall keys of the registry.

#include "store/datamanager.h"

#include "kit/pathtext.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "systools/installedapps.h"

#include <QMutexLocker>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <limits>

namespace {

QString textValue(const QString& key, const char* name)
{
    const auto v = kplat::Registry::value(key, QLatin1String(name));
    return v ? v->toString() : QString();
}

// An integer value as the native settings reader gives it: DWORD and QWORD
// values as numbers, texts that are decimal numbers as well; anything else 0.
qint64 numberValue(const QString& key, const char* name)
{
    const auto v = kplat::Registry::value(key, QLatin1String(name));
    if (!v)
        return 0;
    bool ok = false;
    const quint64 n = v->toUInt64(&ok);
    if (!ok)
        return 0;
    return n > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                            : qint64(n);
}

int intValue(const QString& key, const char* name)
{
    const qint64 n = numberValue(key, name);
    return n > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : int(n);
}

// The folder part of a whole uninstall command taken as one file name
// ("MsiExec.exe /X{…}" gives "MsiExec.exe "); "." when it has no separator.
QString commandFolderPart(const QString& command)
{
    const int slash = std::max(command.lastIndexOf(QLatin1Char('/')), command.lastIndexOf(QLatin1Char('\\')));
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    QString folder = command.left(slash);
    if (folder.size() == 2 && folder.at(1) == QLatin1Char(':'))
        folder += QLatin1Char('/');
    return folder;
}

// One Uninstall entry as a record, or false when the entry is not listed.
bool readUninstallEntry(const QString& key, const QString& subKeyName, InstalledApp* out)
{
    const QString name = textValue(key, "DisplayName");
    const QString uninstall = textValue(key, "UninstallString");
    if (name.isEmpty() || uninstall.isEmpty())
        return false;
    const QString publisher = textValue(key, "Publisher");
    const QString parentKey = textValue(key, "ParentKeyName");
    const QString releaseType = textValue(key, "ReleaseType");
    const int systemComponent = intValue(key, "SystemComponent");
    const int noRemove = intValue(key, "NoRemove");

    InstalledApp app;
    app.name = name;
    app.uninstallString = uninstall;
    app.productCode = subKeyName;
    app.icon = textValue(key, "DisplayIcon").trimmed();

    app.path = resolveInstallDir(textValue(key, "InstallLocation"), app.icon, app.uninstallString);
    if (app.path.isEmpty()) {
        const QString folder = normalizeFsPath(commandFolderPart(app.uninstallString));
        if (!folder.isEmpty() && folder != QLatin1String("."))
            app.path = folder;
    }
    app.installDate = installDateText(textValue(key, "InstallDate"), app.path, app.icon, app.uninstallString);
    app.sizeText = installedSizeText(numberValue(key, "EstimatedSize"), app.path, app.icon, app.uninstallString);
    if (app.icon.isEmpty())
        app.icon = exePathFromCommand(app.uninstallString);
    if (app.icon.isEmpty())
        app.icon = app.path;

    if (isHiddenInstalledEntry(app.name, publisher, app.path, app.uninstallString, subKeyName, systemComponent,
                               noRemove, parentKey, releaseType))
        return false;
    *out = app;
    return true;
}

} // namespace

void CDataManager::scanInstalledApps()
{
    QMutexLocker scanLock(&m_appScanMutex);
    {
        QMutexLocker lock(&m_installedAppsMutex);
        if (isCacheFresh(m_installedAppsTime) && !m_installedApps.isEmpty())
            return;
        m_installedApps.clear();
        m_installedAppsTime = QDateTime();
    }

    QThread* thread = QThread::currentThread();
    QSet<QString> seen;
    bool interrupted = false;
    for (const QString& rootKey : uninstallRootKeys()) {
        const QStringList subKeys = kplat::Registry::subKeys(rootKey);
        for (const QString& sub : subKeys) {
            if (thread->isInterruptionRequested()) {
                interrupted = true;
                break;
            }
            InstalledApp app;
            if (!readUninstallEntry(rootKey + QLatin1Char('\\') + sub, sub, &app))
                continue;
            const QStringList keys = installedAppKeys(app);
            bool duplicate = false;
            for (const QString& k : keys) {
                if (seen.contains(k)) {
                    duplicate = true;
                    break;
                }
            }
            if (duplicate)
                continue;
            for (const QString& k : keys)
                seen.insert(k);

            // The list grows entry by entry, so a page that shows it while the
            // scan runs sees the programs as they are found.
            QList<InstalledApp> copy;
            QDateTime time;
            {
                // Queued under the list lock, so saves reach the writer in the
                // order of the changes they carry.
                QMutexLocker lock(&m_installedAppsMutex);
                m_installedApps.append(app);
                m_installedAppsTime = QDateTime::currentDateTime();
                copy = m_installedApps;
                time = m_installedAppsTime;
                saveInstalledAppsInBackground(copy, time);
            }
        }
        if (interrupted)
            break;
    }

    if (interrupted) {
        // A partial list must not pass for the machine's programs: nothing is
        // kept, and what the partial saves stored is cleared behind them.
        QMutexLocker lock(&m_installedAppsMutex);
        m_installedApps.clear();
        m_installedAppsTime = QDateTime();
        saveInstalledAppsInBackground(QList<InstalledApp>(), QDateTime());
        return;
    }

    QList<InstalledApp> copy;
    QDateTime time;
    QMutexLocker lock(&m_installedAppsMutex);
    m_installedAppsTime = QDateTime::currentDateTime();
    copy = m_installedApps;
    time = m_installedAppsTime;
    saveInstalledAppsInBackground(copy, time);
}

void CDataManager::dropUninstalledSoftwareAsync(QObject* context, CacheLoadDone done)
{
    keepSoftwareMoveItemsAsync(
        context,
        [](const QList<SoftwareMoveItem>& items) {
            QList<SoftwareMoveItem> kept;
            for (const SoftwareMoveItem& item : items) {
                // A row that names no entry cannot be checked: it stays.
                const bool unchecked = item.registryRootPath.isEmpty() || item.registrySubKey.isEmpty();
                if (unchecked || uninstallEntryNames(item.registryRootPath, item.registrySubKey, item.name, item.path))
                    kept.append(item);
            }
            return kept;
        },
        std::move(done));
}

void CDataManager::removeInstalledApp(const InstalledApp& app)
{
    QMutexLocker lock(&m_installedAppsMutex);
    for (int i = m_installedApps.size() - 1; i >= 0; --i)
        if (isSameInstalledApp(app, m_installedApps.at(i)))
            m_installedApps.removeAt(i);
    if (m_installedApps.isEmpty()) {
        m_installedAppsTime = QDateTime();
        saveInstalledAppsInBackground(m_installedApps, m_installedAppsTime);   // clears the stored list
    } else if (m_installedAppsTime.isValid()) {
        // Queued under the list lock, in the order of the changes.
        saveInstalledAppsInBackground(m_installedApps, m_installedAppsTime);
    }
}

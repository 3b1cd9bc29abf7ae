// CDataManager's startup-item operations: the scan of the two Run keys and
// the actions on one entry.

#include "store/datamanager.h"

#include "platform/registry.h"
#include "systools/startupitems.h"

#include <QMutexLocker>
#include <QThread>

#include <cstdlib>
#include <optional>

using kplat::Registry;
using kplat::RegStatus;
using kplat::RegValue;

namespace {

const QString kCurrentUser = QStringLiteral("current_user");
const QString kAllUsers = QStringLiteral("all_users");

bool sameValue(const std::optional<RegValue>& a, const RegValue& b)
{
    return a && a->type == b.type && a->data == b.data;
}

// Gives a Run value a new name with its type and data. The old name goes only
// once the new one is confirmed; when that fails the new one goes again, so
// the key holds either the old entry or the new one. An existing value of the
// new name with other data is never overwritten.
bool renameRunValue(const QString& key, const QString& from, const QString& to)
{
    const std::optional<RegValue> v = Registry::value(key, from);
    if (!v)
        return false;
    const std::optional<RegValue> existing = Registry::value(key, to);
    if (existing && !sameValue(existing, *v))
        return false;
    if (!existing) {
        if (Registry::setValue(key, to, *v) != RegStatus::Ok || !sameValue(Registry::value(key, to), *v))
            return false;
    }
    if (Registry::deleteValue(key, from) != RegStatus::Ok) {
        if (!existing)
            Registry::deleteValue(key, to);
        return false;
    }
    return true;
}

// Removes the items of one Run key with the given name from a list.
int removeItems(QList<StartupItem>& list, const QString& keyType, const QString& name)
{
    int removed = 0;
    for (int i = list.size() - 1; i >= 0; --i) {
        if (list.at(i).keyType == keyType && list.at(i).name == name) {
            list.removeAt(i);
            ++removed;
        }
    }
    return removed;
}

} // namespace

void CDataManager::scanStartupItems()
{
    // Built apart and swapped in at the end: readers on other threads see the
    // previous lists or the new ones, never a list being filled.
    QList<StartupItem> lists[2];
    const QString types[2] = {kCurrentUser, kAllUsers};
    for (int k = 0; k < 2; ++k) {
        const QString key = startupRunKey(types[k]);
        for (const auto& nv : Registry::values(key)) {
            if (nv.first.isEmpty())
                continue;   // the key's default value starts nothing
            StartupItem item;
            item.name = nv.first;
            item.command = nv.second.toString();
            item.type = types[k];
            item.keyType = types[k];
            item.enabled = !item.name.startsWith(kDisabledStartupPrefix);
            item.delayMs = std::rand() % 500 + 100;
            lists[k].append(item);
        }
    }
    QThread* self = QThread::currentThread();
    QList<StartupItem> invalid;
    for (QList<StartupItem>& list : lists) {
        for (StartupItem& item : list) {
            // Asked to stop (the page is going): the held lists stay as they
            // were.
            if (self->isInterruptionRequested())
                return;
            if (!startupProgramPath(item.command).isEmpty())
                continue;
            item.type = QStringLiteral("invalid");
            invalid.append(item);
        }
    }
    setStartupItems(lists[0], lists[1], invalid, true);
}

bool CDataManager::disableStartupItem(const QString& type, const QString& name)
{
    // An entry that is off already stays as it is: switching it off again
    // would only stack the prefix ("[DISABLED]_[DISABLED]_X").
    const QString key = startupRunKey(type);
    if (key.isEmpty() || name.startsWith(kDisabledStartupPrefix)
        || !renameRunValue(key, name, kDisabledStartupPrefix + name))
        return false;
    QMutexLocker lock(&m_startupMutex);
    QList<StartupItem>& list = type == kCurrentUser ? m_currentUserStartupItems : m_allUsersStartupItems;
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).name == name) {
            list.removeAt(i);
            break;
        }
    }
    saveStartupSnapshot();
    return true;
}

bool CDataManager::enableStartupItem(const QString& type, const QString& name)
{
    const QString key = startupRunKey(type);
    if (key.isEmpty() || !name.startsWith(kDisabledStartupPrefix))
        return false;
    const QString plain = name.mid(kDisabledStartupPrefix.size());
    if (plain.isEmpty() || !renameRunValue(key, name, plain))
        return false;
    QMutexLocker lock(&m_startupMutex);
    QList<StartupItem>* lists[] = {type == kCurrentUser ? &m_currentUserStartupItems : &m_allUsersStartupItems,
                                   &m_invalidStartupItems};
    for (QList<StartupItem>* list : lists) {
        for (StartupItem& item : *list) {
            if (item.keyType == type && item.name == name) {
                item.name = plain;
                item.enabled = true;
            }
        }
    }
    saveStartupSnapshot();
    return true;
}

bool CDataManager::removeStartupItem(const QString& type, const QString& name)
{
    const QString key = startupRunKey(type);
    if (key.isEmpty())
        return false;
    const QString names[2] = {name, kDisabledStartupPrefix + name};
    std::optional<RegValue> old[2];
    for (int i = 0; i < 2; ++i)
        old[i] = Registry::value(key, names[i]);
    if (!old[0] && !old[1])
        return false;
    for (int i = 0; i < 2; ++i) {
        if (!old[i] || Registry::deleteValue(key, names[i]) == RegStatus::Ok)
            continue;
        // Put back what went before, so the entry is either whole or gone.
        for (int j = 0; j < i; ++j)
            if (old[j])
                Registry::setValue(key, names[j], *old[j]);
        return false;
    }
    QMutexLocker lock(&m_startupMutex);
    removeItems(m_invalidStartupItems, type, name);
    removeItems(type == kCurrentUser ? m_currentUserStartupItems : m_allUsersStartupItems, type, name);
    saveStartupSnapshot();
    return true;
}

/*
 * Reads and writes the machine description file (JSON in the machine root) and answers the drive
 * and space questions asked of the emulated machine. machineRootFromEnvironment picks the root,
 * and current() loads the description from it through fromJson, writing a default one first
 * through create() when none exists. The Machine it builds is cached in g_current under g_mutex
 * until reload() drops it. Free-space answers come either from the host file system or from fixed
 * figures in the description, which follow later changes on the drive when recordDriveFigures has
 * stored the drive's used bytes.
 */
#include "machine.h"

#include "drivefigures.h"
#include "files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>

#include <atomic>

namespace kplat {

namespace {

// Kept in the machine root; current(), create() and recordDriveFigures all work on this one file.
const char kDescriptionFile[] = "machine.json";

// The final return covers values outside the enum, which are written as "fixed".
QString driveTypeName(DriveType t)
{
    switch (t) {
    case DriveType::Fixed: return QStringLiteral("fixed");
    case DriveType::Removable: return QStringLiteral("removable");
    case DriveType::Absent: return QStringLiteral("absent");
    }
    return QStringLiteral("fixed");
}

// Trimmed and case-insensitive; any other text, empty or missing included, reads as Fixed.
DriveType driveTypeFromName(const QString& s)
{
    const QString l = s.trimmed().toLower();
    if (l == QLatin1String("removable"))
        return DriveType::Removable;
    if (l == QLatin1String("absent"))
        return DriveType::Absent;
    return DriveType::Fixed;
}

// A lone "/" is kept so a host root of "/" is not emptied; "/m/C/" becomes "/m/C".
QString stripTrailingSlash(QString p)
{
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

// Each UTF-8 byte of root followed by letter is XORed in, then the hash is multiplied, wrapping at
// 32 bits. The same root and letter always give the same serial. It is used only when the
// description has no readable hex serial.
quint32 defaultSerial(QChar letter, const QString& root)
{
    // Stable per machine and drive, like a formatted volume's serial.
    const QByteArray seed = (root + letter).toUtf8();
    quint32 h = 2166136261u;
    for (char c : seed) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// The relative roots "C" and "D" are resolved by fromJson against the machine root. Every other
// field keeps MachineDescription's defaults.
MachineDescription defaultDescription()
{
    MachineDescription d;
    Drive c;
    c.letter = QLatin1Char('C');
    c.hostRoot = QStringLiteral("C");
    Drive dd;
    dd.letter = QLatin1Char('D');
    dd.hostRoot = QStringLiteral("D");
    d.drives = {c, dd};
    return d;
}

// Optional drive fields are written only when set, so a read-back leaves them unset too. A serial
// of 0 is not written, so fromJson then derives one with defaultSerial. Byte counts go out as JSON
// doubles.
QJsonObject toJson(const MachineDescription& d)
{
    QJsonObject o;
    o.insert(QStringLiteral("systemDrive"), QString(d.systemDrive));
    o.insert(QStringLiteral("userName"), d.userName);
    o.insert(QStringLiteral("computerName"), d.computerName);
    o.insert(QStringLiteral("screenDpi"), d.screenDpi);
    o.insert(QStringLiteral("screen"), QJsonObject{{QStringLiteral("width"), d.screenWidth},
                                                   {QStringLiteral("height"), d.screenHeight}});
    QJsonArray drives;
    for (const Drive& dr : d.drives) {
        QJsonObject j;
        j.insert(QStringLiteral("letter"), QString(dr.letter.toUpper()));
        j.insert(QStringLiteral("path"), dr.hostRoot);
        j.insert(QStringLiteral("type"), driveTypeName(dr.type));
        if (dr.fixedTotalBytes >= 0)
            j.insert(QStringLiteral("totalBytes"), double(dr.fixedTotalBytes));
        if (dr.fixedFreeBytes >= 0)
            j.insert(QStringLiteral("freeBytes"), double(dr.fixedFreeBytes));
        if (dr.figuresUsedBytes >= 0)
            j.insert(QStringLiteral("usedBytesAtFigures"), double(dr.figuresUsedBytes));
        if (dr.serial != 0)
            j.insert(QStringLiteral("serial"), QString::number(dr.serial, 16));
        if (!dr.label.isEmpty())
            j.insert(QStringLiteral("label"), dr.label);
        drives.append(j);
    }
    o.insert(QStringLiteral("drives"), drives);
    QJsonObject env;
    for (auto it = d.env.cbegin(); it != d.env.cend(); ++it)
        env.insert(it.key(), it.value());
    o.insert(QStringLiteral("env"), env);
    if (d.pageSize != 0) {
        QJsonObject perf;
        perf.insert(QStringLiteral("commitLimitPages"), double(d.commitLimitPages));
        perf.insert(QStringLiteral("physicalTotalPages"), double(d.physicalTotalPages));
        perf.insert(QStringLiteral("pageSize"), double(d.pageSize));
        o.insert(QStringLiteral("performance"), perf);
    }
    if (!d.unsetEnv.isEmpty())
        o.insert(QStringLiteral("unsetEnv"), QJsonArray::fromStringList(d.unsetEnv));
    return o;
}

// Missing keys keep MachineDescription's defaults. A drive whose letter is empty or not a letter
// is skipped. For a repeated letter the first entry wins.
MachineDescription fromJson(const QJsonObject& o, const QString& root)
{
    MachineDescription d;
    const QString sys = o.value(QStringLiteral("systemDrive")).toString().trimmed();
    if (!sys.isEmpty() && sys.at(0).isLetter())
        d.systemDrive = sys.at(0).toUpper();
    if (o.contains(QStringLiteral("userName")))
        d.userName = o.value(QStringLiteral("userName")).toString();
    if (o.contains(QStringLiteral("computerName")))
        d.computerName = o.value(QStringLiteral("computerName")).toString();
    // A missing or non-positive dpi becomes 96.
    const int dpi = o.value(QStringLiteral("screenDpi")).toInt(96);
    d.screenDpi = dpi > 0 ? dpi : 96;
    if (o.contains(QStringLiteral("screen"))) {
        const QJsonObject screen = o.value(QStringLiteral("screen")).toObject();
        // Negative sizes clamp to 0; without a "screen" key the 1920 x 1080 defaults stay.
        d.screenWidth = qMax(0, screen.value(QStringLiteral("width")).toInt());
        d.screenHeight = qMax(0, screen.value(QStringLiteral("height")).toInt());
    }
    const QJsonArray drives = o.value(QStringLiteral("drives")).toArray();
    for (const QJsonValue& v : drives) {
        const QJsonObject j = v.toObject();
        const QString l = j.value(QStringLiteral("letter")).toString().trimmed();
        if (l.isEmpty() || !l.at(0).isLetter())
            continue;
        Drive dr;
        dr.letter = l.at(0).toUpper();
        // Without a path the letter itself is the relative root, so root "/m" and letter "e" give
        // "/m/E".
        QString path = j.value(QStringLiteral("path")).toString(QString(dr.letter));
        if (QFileInfo(path).isRelative())
            path = QDir(root).filePath(path);
        dr.hostRoot = stripTrailingSlash(QDir::cleanPath(path));
        dr.type = driveTypeFromName(j.value(QStringLiteral("type")).toString());
        if (j.contains(QStringLiteral("totalBytes")))
            dr.fixedTotalBytes = qint64(j.value(QStringLiteral("totalBytes")).toDouble());
        if (j.contains(QStringLiteral("freeBytes")))
            dr.fixedFreeBytes = qint64(j.value(QStringLiteral("freeBytes")).toDouble());
        if (j.contains(QStringLiteral("usedBytesAtFigures")))
            dr.figuresUsedBytes = qint64(j.value(QStringLiteral("usedBytesAtFigures")).toDouble());
        bool ok = false;
        // Empty or non-hex text fails to parse and falls back to defaultSerial; a stored "0"
        // parses and stays 0.
        const quint32 serial = j.value(QStringLiteral("serial")).toString().toUInt(&ok, 16);
        dr.serial = ok ? serial : defaultSerial(dr.letter, root);
        dr.label = j.value(QStringLiteral("label")).toString();
        bool dup = false;
        for (const Drive& e : d.drives)
            dup = dup || e.letter == dr.letter;
        if (!dup)
            d.drives.append(dr);
    }
    // Sorted by letter, which gives firstReadyNonSystemFixedDrive its letter order.
    std::sort(d.drives.begin(), d.drives.end(),
              [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
    const QJsonObject env = o.value(QStringLiteral("env")).toObject();
    for (auto it = env.begin(); it != env.end(); ++it)
        d.env.insert(it.key(), it.value().toString());
    const QJsonObject perf = o.value(QStringLiteral("performance")).toObject();
    // Without a "performance" object all three are 0, and pageSize 0 marks the figures
    // unavailable.
    d.commitLimitPages = quint32(perf.value(QStringLiteral("commitLimitPages")).toDouble());
    d.physicalTotalPages = quint32(perf.value(QStringLiteral("physicalTotalPages")).toDouble());
    d.pageSize = quint32(perf.value(QStringLiteral("pageSize")).toDouble());
    for (const QJsonValue& v : o.value(QStringLiteral("unsetEnv")).toArray())
        d.unsetEnv.append(v.toString());
    return d;
}

// Guards g_current in current(), currentIfLoaded() and reload().
QMutex g_mutex;
// Callers get a shared pointer to a const Machine. One they already hold stays usable after
// reload() and does not change.
std::shared_ptr<const Machine> g_current;

} // namespace

// The variable wins and is made absolute against the working directory. Otherwise the folder goes
// under the generic data location, or under ~/.local/share when that is empty.
QString machineRootFromEnvironment()
{
    const QString env = qEnvironmentVariable("KESTRUNE_MACHINE_ROOT").trimmed();
    if (!env.isEmpty())
        return stripTrailingSlash(QDir::cleanPath(QDir(env).absolutePath()));
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/Kestrune/machine"));
}

// Absent drives get no folder. Relative roots resolve against root as in fromJson. QSaveFile
// replaces the file only on commit, so a failed write leaves the earlier description as it was.
bool Machine::create(const QString& root, const MachineDescription& d, QString* error)
{
    if (!QDir().mkpath(root)) {
        if (error)
            *error = QStringLiteral("cannot create machine root %1").arg(root);
        return false;
    }
    for (const Drive& dr : d.drives) {
        if (dr.type == DriveType::Absent)
            continue;
        QString path = dr.hostRoot;
        if (QFileInfo(path).isRelative())
            path = QDir(root).filePath(path);
        if (!QDir().mkpath(path)) {
            if (error)
                *error = QStringLiteral("cannot create drive folder %1").arg(path);
            return false;
        }
    }
    QSaveFile f(QDir(root).filePath(QLatin1String(kDescriptionFile)));
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    f.write(QJsonDocument(toJson(d)).toJson());
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

// The whole load runs under the mutex, so concurrent first callers load once. create()'s result is
// not checked: if it fails, the open fails, d has no drives, and the in-memory default below is
// used.
std::shared_ptr<const Machine> Machine::current()
{
    QMutexLocker lock(&g_mutex);
    if (g_current)
        return g_current;
    const QString root = machineRootFromEnvironment();
    const QString descPath = QDir(root).filePath(QLatin1String(kDescriptionFile));
    if (!QFileInfo::exists(descPath))
        create(root, defaultDescription());
    MachineDescription d;
    QFile f(descPath);
    if (f.open(QIODevice::ReadOnly)) {
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
        d = fromJson(doc.object(), root);
    }
    // This also covers unparsable JSON and a file whose drives all lacked a usable letter. The
    // default goes through toJson and fromJson so its relative roots resolve against root.
    if (d.drives.isEmpty()) {
        // A broken description still gives a usable machine.
        d = fromJson(toJson(defaultDescription()), root);
    }
    auto m = std::shared_ptr<Machine>(new Machine);
    m->m_root = root;
    m->m_desc = d;
    g_current = m;
    return g_current;
}

std::shared_ptr<const Machine> Machine::currentIfLoaded()
{
    QMutexLocker lock(&g_mutex);
    return g_current;
}

void Machine::reload()
{
    QMutexLocker lock(&g_mutex);
    g_current.reset();
}

// The letter is upper-cased, matching how fromJson stores drive letters.
std::optional<Drive> Machine::drive(QChar letter) const
{
    const QChar up = letter.toUpper();
    for (const Drive& d : m_desc.drives)
        if (d.letter == up)
            return d;
    return std::nullopt;
}

// When the system drive letter has no drive entry, the answer is root/letter, where a default
// relative root would resolve.
QString Machine::systemDriveRoot() const
{
    const auto d = drive(m_desc.systemDrive);
    return d ? d->hostRoot : QDir(m_root).filePath(QString(m_desc.systemDrive));
}

// The longest matching root wins. With drives at "/m/C" and "/m/C/sub", the path "/m/C/sub/x"
// belongs to the second. The "/" in the prefix test keeps "/m/CD" from matching "/m/C"; this
// relies on roots having no trailing slash.
std::optional<Drive> Machine::driveOf(const QString& hostPath) const
{
    const QString p = QDir::cleanPath(hostPath);
    std::optional<Drive> best;
    for (const Drive& d : m_desc.drives) {
        if (p == d.hostRoot || p.startsWith(d.hostRoot + QLatin1Char('/'))) {
            if (!best || d.hostRoot.size() > best->hostRoot.size())
                best = d;
        }
    }
    return best;
}

bool Machine::isOnSystemDrive(const QString& hostPath) const
{
    const auto d = driveOf(hostPath);
    return d && d->letter == m_desc.systemDrive;
}

bool Machine::isReady(QChar letter) const
{
    const auto d = drive(letter);
    return d && d->type != DriveType::Absent && QFileInfo(d->hostRoot).isDir();
}

DriveType Machine::driveType(QChar letter) const
{
    const auto d = drive(letter);
    return d ? d->type : DriveType::Absent;
}

std::optional<Drive> Machine::firstReadyNonSystemFixedDrive() const
{
    for (const Drive& d : m_desc.drives) {
        if (d.letter == m_desc.systemDrive || d.type != DriveType::Fixed)
            continue;
        if (isReady(d.letter))
            return d;
    }
    return std::nullopt;
}

// -1 for an unknown or unready drive. A fixed total in the description wins over the host's
// figure.
qint64 Machine::totalBytes(QChar letter) const
{
    const auto d = drive(letter);
    if (!d || !isReady(letter))
        return -1;
    if (d->fixedTotalBytes >= 0)
        return d->fixedTotalBytes;
    const QStorageInfo si(d->hostRoot);
    return si.isValid() ? si.bytesTotal() : -1;
}

qint64 Machine::freeBytes(QChar letter) const
{
    return measuredFreeBytes(letter, false);
}

qint64 Machine::volumeFreeBytes(QChar letter) const
{
    return measuredFreeBytes(letter, true);
}

// With fixedFree 100, figuresUsed 40 and 60 used now, free is 100 + 40 - 60 = 80; with 10 used now
// it is 130, capped at a fixed total when one is set and never below 0. When the measure answers
// -1, free stays at fixedFree. Without fixed figures, wholeVolume chooses the volume's free bytes
// over those available to this user.
qint64 Machine::measuredFreeBytes(QChar letter, bool wholeVolume) const
{
    const auto d = drive(letter);
    if (!d || !isReady(letter))
        return -1;
    if (d->fixedFreeBytes >= 0) {
        if (d->figuresUsedBytes < 0)
            return d->fixedFreeBytes;
        const qint64 used = usedBytesNow(letter);
        qint64 free = d->fixedFreeBytes + d->figuresUsedBytes - (used < 0 ? d->figuresUsedBytes : used);
        if (d->fixedTotalBytes >= 0)
            free = qMin(free, d->fixedTotalBytes);
        return qMax<qint64>(0, free);
    }
    const QStorageInfo si(d->hostRoot);
    if (!si.isValid())
        return -1;
    return wholeVolume ? si.bytesFree() : si.bytesAvailable();
}

// -1 for a letter the machine lacks; the measuring is left to detail::driveUsedBytes.
qint64 Machine::usedBytesNow(QChar letter) const
{
    const auto d = drive(letter);
    if (!d)
        return -1;
    return detail::driveUsedBytes(d->hostRoot, d->figuresUsedBytes);
}

// Works on the file in root, not on the loaded machine, so current() sees the new figures only
// after reload(). fromJson is used only to get resolved roots and types. The raw JSON object is
// what gets edited and written back.
bool Machine::recordDriveFigures(const QString& root, QString* error)
{
    const QString descPath = QDir(root).filePath(QLatin1String(kDescriptionFile));
    QFile f(descPath);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    f.close();
    // Only the new figure is added: the description keeps its own spelling
    // (relative drive folders stay relative).
    const MachineDescription d = fromJson(o, root);
    QJsonArray drives = o.value(QStringLiteral("drives")).toArray();
    for (int i = 0; i < drives.size(); ++i) {
        QJsonObject j = drives.at(i).toObject();
        const QString l = j.value(QStringLiteral("letter")).toString().trimmed().toUpper();
        for (const Drive& dr : d.drives) {
            // Only drives with a fixed free figure that are not absent get a used-bytes figure;
            // the letter is matched on its first character, upper-cased.
            if (l.isEmpty() || dr.letter != l.at(0) || dr.type == DriveType::Absent || dr.fixedFreeBytes < 0)
                continue;
            j.insert(QStringLiteral("usedBytesAtFigures"), double(treeSize(dr.hostRoot)));
        }
        drives[i] = j;
    }
    o.insert(QStringLiteral("drives"), drives);
    // Called before the new figures are written.
    detail::forgetDriveMeasures();
    QSaveFile out(descPath);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error)
            *error = out.errorString();
        return false;
    }
    out.write(QJsonDocument(o).toJson());
    if (!out.commit()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return true;
}

QString Machine::registryDbPath() const
{
    return QDir(m_root).filePath(QStringLiteral("registry.db"));
}

// The folder is created on every call, and mkpath's result is not checked.
QString Machine::stateDir() const
{
    const QString p = QDir(m_root).filePath(QStringLiteral("state"));
    QDir().mkpath(p);
    return p;
}

} // namespace kplat

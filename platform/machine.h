#pragma once
// The emulated machine: drives, system drive, user and the folder that holds
// all emulated state (registry, services, recycle bins). Every program of the
// suite and every test sees the machine named by KESTRUNE_MACHINE_ROOT.

#include <QChar>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace kplat {

enum class DriveType { Fixed, Removable, Absent };

struct Drive {
    QChar letter;                  // upper case
    QString hostRoot;              // absolute host folder of the drive's root, no trailing "/"
    DriveType type = DriveType::Fixed;
    qint64 fixedTotalBytes = -1;   // -1: the host file system's figure
    qint64 fixedFreeBytes = -1;
    // The bytes of the drive's folder when the fixed figures were set; -1
    // keeps the figures as written. With it the free bytes follow what
    // happens on the drive: the fixed figure plus what was removed since,
    // less what was added (measured, briefly cached: usedBytesNow()).
    qint64 figuresUsedBytes = -1;
    quint32 serial = 0;            // volume serial number
    QString label;
};

// What a machine description file holds. Drive host roots may be relative to
// the machine root.
struct MachineDescription {
    QChar systemDrive = QLatin1Char('C');
    QString userName = QStringLiteral("User");
    QString computerName = QStringLiteral("DESKTOP-KESTRUNE");
    int screenDpi = 96;
    // The primary screen's size as the programs see it (device-independent
    // pixels); 0 x 0 for a machine without a screen.
    int screenWidth = 1920;
    int screenHeight = 1080;
    QList<Drive> drives;
    QHash<QString, QString> env;   // Windows-form values, names as written
    QStringList unsetEnv;          // variables that are not set at all
    // The system's performance figures, in pages; unavailable when pageSize is 0.
    quint32 commitLimitPages = 0;
    quint32 physicalTotalPages = 0;
    quint32 pageSize = 0;
};

class Machine {
public:
    // The machine of this process, loaded on first use. When the root has no
    // description yet, a default machine (fixed drives C and D inside the root)
    // is created there.
    static std::shared_ptr<const Machine> current();
    // The machine current() answers when it was loaded already; null before
    // (never loads or creates one).
    static std::shared_ptr<const Machine> currentIfLoaded();
    // Forget the loaded machine; the next current() reads the environment again.
    static void reload();
    // Create (or overwrite) the description of a machine in root and make the
    // drive folders. Does not switch this process to it.
    static bool create(const QString& root, const MachineDescription& d, QString* error = nullptr);

    QString root() const { return m_root; }
    const MachineDescription& description() const { return m_desc; }
    QList<Drive> drives() const { return m_desc.drives; }
    std::optional<Drive> drive(QChar letter) const;
    QChar systemDriveLetter() const { return m_desc.systemDrive; }
    // Host folder of the system drive's root ("C:\" on the target system).
    QString systemDriveRoot() const;
    QString userName() const { return m_desc.userName; }
    QString computerName() const { return m_desc.computerName; }
    int screenDpi() const { return m_desc.screenDpi; }

    // The drive whose folder holds a host path, if any.
    std::optional<Drive> driveOf(const QString& hostPath) const;
    bool isOnSystemDrive(const QString& hostPath) const;
    // A drive is ready when it is not absent and its folder exists.
    bool isReady(QChar letter) const;
    // Absent for a letter the machine does not have.
    DriveType driveType(QChar letter) const;
    // First drive in letter order that is fixed, ready and not the system drive.
    std::optional<Drive> firstReadyNonSystemFixedDrive() const;
    qint64 totalBytes(QChar letter) const;   // -1 when unknown
    qint64 freeBytes(QChar letter) const;    // -1 when unknown; the space available to this user
    qint64 volumeFreeBytes(QChar letter) const;   // -1 when unknown; the volume's free bytes

    // The bytes of the regular files in a drive's folder now (drivefigures.h:
    // never a walk on the window thread); -1 for a drive the machine does not
    // have.
    qint64 usedBytesNow(QChar letter) const;
    // Sets each fixed drive's figuresUsedBytes to its folder's bytes now and
    // writes the description, so its free bytes follow from here on.
    static bool recordDriveFigures(const QString& root, QString* error = nullptr);

    QString registryDbPath() const;          // the registry store
    QString stateDir() const;                // other emulated state (services, tasks)

private:
    qint64 measuredFreeBytes(QChar letter, bool wholeVolume) const;
    Machine() = default;
    QString m_root;
    MachineDescription m_desc;
};

// The machine root this process uses: KESTRUNE_MACHINE_ROOT, or a default
// machine under the user's data folder.
QString machineRootFromEnvironment();

} // namespace kplat

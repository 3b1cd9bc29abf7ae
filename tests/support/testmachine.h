#pragma once
// A temporary emulated machine for one test: drives C and D (D on another file
// system when /dev/shm is available, so moves between them really copy), the
// registry, the program's own folder, and KESTRUNE_MACHINE_ROOT pointing at it
// for as long as the object lives. Fault injection is reset on both ends.

#include "platform/machine.h"
#include "platform/registry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace ktest {

struct TestMachineOptions {
    bool driveDOnOtherFileSystem = true;
    QString userName = QStringLiteral("tester");
    // Adjust the description before the machine is created (extra drives,
    // environment, capacities, system drive).
    std::function<void(kplat::MachineDescription&)> tweak;
};

// A fixed drive with its own folder in the machine root and fixed capacity
// figures, for tests of capacity texts.
kplat::Drive fixedDrive(QChar letter, qint64 totalBytes, qint64 freeBytes);

class TestMachine {
public:
    explicit TestMachine(const TestMachineOptions& opt = TestMachineOptions());
    ~TestMachine();
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    bool isValid() const { return m_valid; }
    QString root() const;
    // The host folders of every machine this process made (gone ones too):
    // what runs from them is this process's to end, whatever another run of
    // the same test beside it has.
    static QStringList hostFoldersMadeHere();
    // Host folder of a drive's root.
    QString driveRoot(QChar letter) const;
    // Host path of a Windows-form path ("C:\Users\tester\x").
    QString path(const QString& windowsText) const;
    // The program's own folder (KESTRUNE_APP_DIR), inside the machine.
    QString appDir() const { return m_appDir; }

    // Writes a file (parents created); hostOrWindows may be either form.
    bool writeFile(const QString& hostOrWindows, const QByteArray& content) const;
    bool writeFileOfSize(const QString& hostOrWindows, qint64 size) const;
    bool makeDir(const QString& hostOrWindows) const;

    // Registry helpers for seeding.
    bool setReg(const QString& key, const QString& name, const kplat::RegValue& v) const;

    // Re-reads the description after a test changed it on disk.
    void reload() const;

private:
    QString resolve(const QString& hostOrWindows) const;
    QTemporaryDir m_rootDir;
    std::unique_ptr<QTemporaryDir> m_otherFs;
    QString m_appDir;
    bool m_valid = false;
};

} // namespace ktest

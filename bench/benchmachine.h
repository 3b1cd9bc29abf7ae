#pragma once
// The machine a benchmark runs on: fixed drives, each a folder of a temporary
// folder that goes with the object, and KESTRUNE_MACHINE_ROOT pointing at it
// for the rest of the process.

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"

#include <QDir>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTextStream>

// The full path of a program the bench compares with; empty after saying on
// out that it is missing.
inline QString findBenchTool(const QString& name, QTextStream& out)
{
    const QString exe = QStandardPaths::findExecutable(name);
    if (exe.isEmpty())
        out << name << " not available\n";
    return exe;
}

// The bench user's machine: one drive per letter, each in a folder named
// after its letter.
inline kplat::MachineDescription benchMachineDescription(const QString& letters)
{
    kplat::MachineDescription d;
    d.userName = QStringLiteral("bench");
    for (const QChar letter : letters) {
        kplat::Drive drive;
        drive.letter = letter;
        drive.hostRoot = QString(letter);
        d.drives << drive;
    }
    return d;
}

// A machine kept in a folder of the bench cache: made anew when fresh (what
// was there removed), else opened as it is; KESTRUNE_MACHINE_ROOT names it
// for the rest of the process. letters: the drives, the first one the system
// drive. False after saying why on out.
inline bool openCachedMachine(const QString& root, const QString& letters, bool fresh, QTextStream& out)
{
    if (fresh) {
        kplat::removeTree(root);
        QDir().mkpath(root);
        const kplat::MachineDescription d = benchMachineDescription(letters);
        QString error;
        if (!kplat::Machine::create(root, d, &error)) {
            out << "machine: " << error << "\n";
            return false;
        }
    }
    qputenv("KESTRUNE_MACHINE_ROOT", root.toUtf8());
    kplat::Machine::reload();
    return true;
}

class BenchMachine {
public:
    // letters: the drives, the first one the system drive ("CD").
    bool create(const QString& letters, QString* error)
    {
        if (!m_dir.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        const QString root = QDir::cleanPath(m_dir.path());
        const kplat::MachineDescription d = benchMachineDescription(letters);
        if (!kplat::Machine::create(root, d, error))
            return false;
        qputenv("KESTRUNE_MACHINE_ROOT", root.toUtf8());
        kplat::Machine::reload();
        return true;
    }

    // The program's own folder on the machine ("C:\Program Files\Kestrune"),
    // made and named by KESTRUNE_APP_DIR.
    QString makeAppDir()
    {
        const QString appDir = kplat::hostPath(QStringLiteral("C:\\Program Files\\Kestrune"));
        QDir().mkpath(appDir);
        qputenv("KESTRUNE_APP_DIR", appDir.toUtf8());
        return appDir;
    }

    // create and makeAppDir; false after saying why on out.
    bool createWithAppDir(const QString& letters, QTextStream& out)
    {
        QString error;
        if (!create(letters, &error)) {
            out << "machine: " << error << "\n";
            return false;
        }
        makeAppDir();
        return true;
    }

private:
    QTemporaryDir m_dir;
};

#pragma once
// The machine a benchmark runs on: fixed drives, each a folder of a temporary
// folder that goes with the object, and KESTRUNE_MACHINE_ROOT pointing at it
// for the rest of the process.

#include "platform/machine.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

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
        kplat::MachineDescription d;
        d.userName = QStringLiteral("bench");
        for (const QChar letter : letters) {
            kplat::Drive drive;
            drive.letter = letter;
            drive.hostRoot = QString(letter);
            d.drives << drive;
        }
        if (!kplat::Machine::create(root, d, error))
            return false;
        qputenv("KESTRUNE_MACHINE_ROOT", root.toUtf8());
        kplat::Machine::reload();
        return true;
    }

private:
    QTemporaryDir m_dir;
};

#pragma once
// A program of the suite as a process for tests (the main program unless
// another is named): a copy of Kestrune.exe (or of the program named) in a
// folder of the test machine (its installation folder), started on that
// machine with a given server address, and the windows it registers.

#include "platform/winmsg.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace ktest {

class KestruneProcess {
public:
    // The program is placed into folder (hard link, else a copy) unless it
    // is there already.
    KestruneProcess(const QString& folder, const QString& serverBase,
                    const QString& exeName = QStringLiteral("Kestrune.exe"));
    ~KestruneProcess();

    static QString builtProgram(const QString& exeName = QStringLiteral("Kestrune.exe"));
    QString programPath() const { return m_program; }
    QString folder() const { return m_folder; }

    // Extra environment for the next start ("KESTRUNE_TEST_HOOKS=1").
    void setEnv(const QString& name, const QString& value);

    bool start(const QStringList& args = QStringList());
    // Waits until the main window answers a message (the program's event
    // loop runs); false when the process ended or the time ran out first.
    bool waitForWindow(int ms = 30000);
    kplat::WindowId window() const;
    bool waitForFinished(int ms);
    // Sees the child's end as soon as it happened.
    bool isRunning() const;
    qint64 pid() const;   // of the last start
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;
    // Everything the program wrote to its error stream so far.
    QString errorOutput();
    // Asks the window to close (again while unanswered) and waits for the end.
    bool close(int ms = 30000);
    void kill();

private:
    QString m_folder;
    QString m_exeName;
    QString m_program;
    QString m_serverBase;
    QStringList m_extraEnv;
    std::unique_ptr<QProcess> m_process;
    QString m_stderrFile;
    qint64 m_pid = 0;   // of the last start, kept after the end
};

} // namespace ktest

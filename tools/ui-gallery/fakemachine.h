#pragma once
// A temporary machine with fixed drive capacities, so the capacity cards show
// the same figures on every run.

#include <QByteArray>
#include <QTemporaryDir>

class FakeMachine {
public:
    // System drive C: total and free gibibytes; D: 931.5 GiB with 420 free.
    FakeMachine(double cTotalGiB, double cFreeGiB);
    ~FakeMachine();
    bool isValid() const { return m_valid; }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldRoot;
    QByteArray m_oldAppDir;
    bool m_hadRoot = false;
    bool m_hadAppDir = false;
    bool m_valid = false;
};

// The demo machine (make-demo-machine's content) for the length of one page,
// the previous machine restored afterwards. With moveHistory the movers'
// histories are made too (a moved folder and a moved large file).
class DemoMachine {
public:
    explicit DemoMachine(bool moveHistory = false);
    ~DemoMachine();
    bool ok() const { return m_ok; }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldRoot;
    QByteArray m_oldAppDir;
    bool m_ok = false;
};

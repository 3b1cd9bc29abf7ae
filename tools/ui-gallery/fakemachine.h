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

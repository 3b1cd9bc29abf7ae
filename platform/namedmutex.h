#pragma once
// Named mutexes of the setup front-end ("Local\KestruneInstaller_<name>").
// Backend: arrives with the setup front-end; emulated with a lock file in the
// machine's state folder.

#include <QString>
#include <memory>

namespace kplat {

class NamedMutex {
public:
    // Creates or opens the mutex; alreadyExisted tells whether another process
    // held it at the time (the target system's ERROR_ALREADY_EXISTS, 183).
    static std::unique_ptr<NamedMutex> create(const QString& name, bool* alreadyExisted);
    virtual ~NamedMutex() = default;
};

} // namespace kplat

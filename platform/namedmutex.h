#pragma once
// Named mutexes of the setup front-end ("Local\KestruneInstaller_<name>").
// Emulated with a lock file in the machine's state folder, held for the
// holder's life (namedmutex.cpp).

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

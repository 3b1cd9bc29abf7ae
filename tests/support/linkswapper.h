#pragma once
// A hostile program for tests of deletions and moves: from a thread of its
// own it swaps folders for symbolic links to a target and back, over and over
// (the folder is renamed to "<name>.real", the link takes its name, then the
// link goes and the folder comes back), until stopped.

#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

namespace ktest {

class LinkSwapper {
public:
    // Starts swapping the folders in turn, each for a link to target.
    LinkSwapper(const QStringList& folders, const QString& target);
    ~LinkSwapper();
    LinkSwapper(const LinkSwapper&) = delete;
    LinkSwapper& operator=(const LinkSwapper&) = delete;

    // Stops and waits; a folder mid-swap is put back when it still can be.
    void stop();
    // How many times a link stood in a folder's place.
    int swaps() const { return m_swaps; }

private:
    void run();
    QStringList m_folders;
    QString m_target;
    std::atomic_bool m_stop{false};
    std::atomic_int m_swaps{0};
    std::thread m_thread;
};

} // namespace ktest

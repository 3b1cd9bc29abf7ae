/*
 * Runs a thread that, taking the folders in turn, renames each aside, puts a symbolic link to the
 * target in its place, then removes the link and renames the folder back, until stop sets the flag
 * and joins the thread.
 */
#include "linkswapper.h"

#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace ktest {

LinkSwapper::LinkSwapper(const QStringList& folders, const QString& target) : m_folders(folders), m_target(target)
{
    // With no folders no thread starts, so run never takes a modulo by zero.
    if (!m_folders.isEmpty())
        m_thread = std::thread([this] { run(); });
}

LinkSwapper::~LinkSwapper()
{
    stop();
}

void LinkSwapper::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void LinkSwapper::run()
{
    const QByteArray target = QFile::encodeName(m_target);
    int i = 0;
    while (!m_stop) {
        const QByteArray f = QFile::encodeName(m_folders.at(i++ % m_folders.size()));
        const QByteArray real = f + ".real";
        if (std::rename(f.constData(), real.constData()) == 0) {
            if (::symlink(target.constData(), f.constData()) == 0) {
                ++m_swaps;
                std::this_thread::yield();
                ::unlink(f.constData());
            }
            // The folder is renamed back even when the link could not be made.
            std::rename(real.constData(), f.constData());
        }
        std::this_thread::yield();
    }
}

} // namespace ktest

#pragma once
// A named pipe planted where a file is expected. Opening one for reading
// waits for a writer that never comes; readers of files from the machine
// must refuse it at once instead.

#include <QFile>
#include <QString>
#include <QThread>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace ktest {

inline bool makePipe(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}

// Runs read on a thread; true when it returns within limitMs. When it does
// not, the pipe is opened for writing once, so a reader stuck in open()
// returns and the thread can end before the test fails.
inline bool endsWithoutWriter(const QString& pipePath, const std::function<void()>& read, int limitMs = 5000)
{
    QThread* reader = QThread::create(read);
    reader->start();
    const bool ended = reader->wait(limitMs);
    if (!ended) {
        const int fd = ::open(QFile::encodeName(pipePath).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        reader->wait();
    }
    delete reader;
    return ended;
}

} // namespace ktest

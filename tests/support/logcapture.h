#pragma once
// Collects the lines a test's code writes to Qt's message streams while the
// object lives (they still reach the previous handler).

#include <QStringList>
#include <QtGlobal>

namespace ktest {

class LogCapture {
public:
    LogCapture()
    {
        lines().clear();
        previous() = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(previous()); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    static QString text() { return lines().join(QLatin1Char('\n')); }
    static bool saw(const QString& part) { return text().contains(part); }

private:
    static QtMessageHandler& previous()
    {
        static QtMessageHandler h = nullptr;
        return h;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        lines().append(text);
        if (previous())
            previous()(type, context, text);
    }
};

} // namespace ktest

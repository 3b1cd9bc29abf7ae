#pragma once
// One usage event, as the feature pages, the main window and the first-run
// report hand it to CHttpManager::reportEvent.

#include <QMetaType>
#include <QString>

struct UsageEvent {
    QString module;                     // "lifecycle" or the feature's event key ("c_disk_slim", ...)
    QString eventCode;                  // "device_register", "app_open", "scan_result"
    QString page = QStringLiteral("main");
    QString result = QStringLiteral("success");
    qint64 scanSizeBytes = 0;           // bytes a scan found
    quint16 scanItemCount = 0;          // items a scan found, modulo 65536
    qint64 cleanSizeBytes = 0;
    quint16 cleanItemCount = 0;

    // An event with the given module and code and every figure 0.
    static UsageEvent make(const QString& module, const QString& eventCode)
    {
        UsageEvent e;
        e.module = module;
        e.eventCode = eventCode;
        return e;
    }
    // A feature scan's result: event code "scan_result". The count is sent
    // modulo 65536, as the server's field is 16 bits wide (70000 gives 4464).
    static UsageEvent scanResult(const QString& module, qint64 scanSizeBytes, qint64 scanItemCount = 0)
    {
        UsageEvent e = make(module, QStringLiteral("scan_result"));
        e.scanSizeBytes = scanSizeBytes;
        e.scanItemCount = quint16(quint64(scanItemCount) & 0xffff);
        return e;
    }
};

Q_DECLARE_METATYPE(UsageEvent)

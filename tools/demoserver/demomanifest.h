#pragma once
// The update manifest of the demo: the installed one make-demo-machine writes
// (1.0.5) and the one the demo server offers (1.0.6) list the main program
// the same way and differ in its MD5.

#include <QByteArray>
#include <QString>

namespace demo {

inline QByteArray updateManifest(const QString& id, const QString& kestruneMd5, int version)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<filelist ID=\"%1\">\n"
                          "  <file MD5=\"00000000000000000000000000000000\" localpath=\"\" name=\"filelists.xml\" "
                          "remotepath=\"\" restart=\"0\" version=\"%3\"/>\n"
                          "  <file MD5=\"%2\" localpath=\"\" name=\"Kestrune.exe\" remotepath=\"\" restart=\"1\" "
                          "version=\"%3\"/>\n"
                          "</filelist>\n")
        .arg(id, kestruneMd5)
        .arg(version)
        .toUtf8();
}

} // namespace demo

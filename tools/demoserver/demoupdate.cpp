/*
 * Publishes version 1.0.6 on the update paths of a started server. The program is read for its
 * MD5, copied under its fixed name into a temporary folder and zipped there by an external zip
 * process. The manifest and the zip bytes are then set as fixed replies. The package is read
 * before the temporary folder is removed on return.
 */
#include "democontent.h"
#include "demomanifest.h"

#include "tests/support/testserver.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

bool scriptDemoUpdate(ktest::TestServer& server, const QString& programPath, QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QFile program(programPath);
    if (!program.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(programPath));
    const QByteArray bytes = program.readAll();
    QTemporaryDir dir;
    if (!dir.isValid() || !QFile::copy(programPath, dir.filePath(QStringLiteral("Kestrune.exe"))))
        return fail(QStringLiteral("cannot copy %1").arg(programPath));
    QProcess zip;
    zip.setWorkingDirectory(dir.path());
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-X"), QStringLiteral("Kestrune.exe.zip"),
                                      QStringLiteral("Kestrune.exe")});
    // Waits up to two minutes; a timeout, a crash or a nonzero exit fails with zip's error output.
    if (!zip.waitForFinished(120000) || zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0)
        return fail(QStringLiteral("zip failed: %1").arg(QString::fromLocal8Bit(zip.readAllStandardError())));
    QFile package(dir.filePath(QStringLiteral("Kestrune.exe.zip")));
    if (!package.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("no package was made"));
    // The MD5 is taken over the plain program, not the zip. It differs from the installed 1.0.5
    // manifest's hash, which also covers an appended text.
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    server.setReply(QStringLiteral("/update/filelists.xml"),
                    ktest::ServerReply::raw(demo::updateManifest(QStringLiteral("1.0.6"), md5, 6), 200));
    server.setReply(QStringLiteral("/update/Kestrune.exe.zip"), ktest::ServerReply::raw(package.readAll(), 200));
    return true;
}

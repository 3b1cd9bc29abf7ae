// The Windows Installer's command-line tool ("msiexec"), for removing a
// product: "msiexec /x {product code}". A product of the Installer is an
// Uninstall entry named by its product code with the value WindowsInstaller
// set to 1, in the machine's 64-bit or 32-bit list or the current user's. Its
// removal deletes the files the product installed (its InstallLocation
// folder, confined) and then its entry, so a list of the installed programs
// no longer shows it. Nothing else of the Installer is emulated.

#include "emulatedtools.h"

#include "environment.h"
#include "files.h"
#include "keptfolders.h"
#include "paths.h"
#include "registry.h"

#include <QRegularExpression>

namespace kplat {

namespace {

// The Installer's exit codes.
constexpr int kSuccess = 0;
constexpr int kInstallFailure = 1603;       // ERROR_INSTALL_FAILURE
constexpr int kUnknownProduct = 1605;       // ERROR_UNKNOWN_PRODUCT
constexpr int kPackageOpenFailed = 1619;    // ERROR_INSTALL_PACKAGE_OPEN_FAILED
constexpr int kInvalidCommandLine = 1639;   // ERROR_INVALID_COMMAND_LINE

const char* const kUninstallRoots[] = {
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
};

bool isProductCode(const QString& text)
{
    static const QRegularExpression re(QStringLiteral(
        "^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
    return re.match(text).hasMatch();
}

// The Uninstall entry of an installed product, or empty.
QString productKey(const QString& code)
{
    for (const char* root : kUninstallRoots) {
        const QString rootKey = QString::fromLatin1(root);
        for (const QString& sub : Registry::subKeys(rootKey)) {
            if (sub.compare(code, Qt::CaseInsensitive) != 0)
                continue;
            const QString key = rootKey + QLatin1Char('\\') + sub;
            const auto flag = Registry::value(key, QStringLiteral("WindowsInstaller"));
            if (flag && flag->toUInt64() == 1)
                return key;
        }
    }
    return QString();
}

int removeProduct(const QString& code, QByteArray* err)
{
    const QString key = productKey(code);
    if (key.isEmpty()) {
        *err = "This action is only valid for products that are currently installed.\r\n";
        return kUnknownProduct;
    }
    const auto location = Registry::value(key, QStringLiteral("InstallLocation"));
    QString text = location ? location->toString().trimmed() : QString();
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2);
    if (!text.isEmpty()) {
        const QString folder = machinePath(text);
        // The product's files are its own folder; a folder shared with the
        // system or other programs, the user's own folders and what the
        // movers keep were never the product's to remove: nothing is touched.
        if (folder.isEmpty() || keptFolderKind(folder) != KeptFolder::None) {
            *err = "The installation folder of the product cannot be removed.\r\n";
            return kInstallFailure;
        }
        ConfinedInfo info;
        if (deleteTreeUnder(folder, QString(), &info) != DeleteStatus::Deleted) {
            *err = "Files of the product could not be removed.\r\n";
            return kInstallFailure;
        }
    }
    if (Registry::deleteTree(key) != RegStatus::Ok) {
        *err = "The product's registration could not be removed.\r\n";
        return kInstallFailure;
    }
    return kSuccess;
}

} // namespace

// msiexec /x <product code> [/q | /qn | /qb | /quiet | /passive] [/norestart]
// msiexec /x{product code} ...   (the code may follow the switch directly)
ToolResult emulateMsiexec(const QStringList& args)
{
    QString product;
    bool uninstall = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i).trimmed();
        const QString lower = a.toLower();
        if (!lower.startsWith(QLatin1Char('/')) && !lower.startsWith(QLatin1Char('-')))
            return exited(kInvalidCommandLine);
        const QString sw = lower.mid(1);
        if (sw.startsWith(QLatin1Char('x')) || sw == QLatin1String("uninstall")) {
            if (uninstall)
                return exited(kInvalidCommandLine);
            uninstall = true;
            const QString joined = sw == QLatin1String("uninstall") ? QString() : a.mid(2).trimmed();
            if (!joined.isEmpty())
                product = joined;
            else if (i + 1 < args.size())
                product = args.at(++i).trimmed();
            else
                return exited(kInvalidCommandLine);
        } else if (sw.startsWith(QLatin1Char('q')) || sw == QLatin1String("quiet") || sw == QLatin1String("passive")
                   || sw == QLatin1String("norestart") || sw == QLatin1String("promptrestart")
                   || sw == QLatin1String("forcerestart")) {
            // The emulation shows nothing and never restarts.
        } else if (sw.startsWith(QLatin1Char('l'))) {
            if (i + 1 >= args.size())
                return exited(kInvalidCommandLine);
            ++i;   // the log file is not written
        } else {
            // Installing, repairing and the other actions are not emulated.
            return exited(kInvalidCommandLine);
        }
    }
    if (!uninstall)
        return exited(kInvalidCommandLine);
    if (!isProductCode(product))
        return exited(kPackageOpenFailed, {}, "This installation package could not be opened.\r\n");
    QByteArray err;
    const int code = removeProduct(product, &err);
    return exited(code, {}, err);
}

} // namespace kplat

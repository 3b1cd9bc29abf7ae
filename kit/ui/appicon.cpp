#include "appicon.h"

#include "kit/pathtext.h"
#include "kit/ui/uihelpers.h"
#include "platform/environment.h"
#include "platform/fileicons.h"
#include "platform/paths.h"
#include "platform/shelllinks.h"
#include "resources/resources.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QThreadPool>

#include <atomic>


QStringList appIconCandidates(const QString& iconLocation, const QString& commandLine,
                              const QString& installLocation)
{
    const QStringList texts = {
        parseIconLocation(iconLocation),
        parseExecutablePath(iconLocation),
        parseExecutablePath(commandLine),
        normalizeCommandPath(installLocation),
    };
    QStringList found;
    for (const QString& t : texts) {
        if (t.isEmpty())
            continue;
        // Registry text is a Windows path; a relative text names nothing.
        if (!kplat::hasDriveLetter(t) && !t.startsWith(QLatin1Char('/')))
            continue;
        const QString host = kplat::resolveCase(kplat::hostPath(t));
        if (QFileInfo::exists(host))
            found.append(host);
    }
    return found;
}

namespace {

// The icon location names its image by index ("app.exe,2"; "-101" an id):
// the host path of that file with the index, or an empty path when it names
// the first image or no file of the machine.
QString numberedIconFile(const QString& iconLocation, int* index)
{
    const QString location = iconLocation.trimmed();
    const int comma = location.lastIndexOf(QLatin1Char(','));
    bool numbered = false;
    *index = comma > 0 ? location.mid(comma + 1).trimmed().toInt(&numbered) : 0;
    if (!numbered || *index == 0)
        return QString();
    const QString file = parseIconLocation(location);
    return kplat::hasDriveLetter(file) ? kplat::resolveCase(kplat::hostPath(file)) : QString();
}

} // namespace

QIcon resolveAppIcon(const QString& iconLocation, const QString& commandLine,
                     const QString& installLocation, const QIcon& fallback)
{
    int index = 0;
    const QString numbered = numberedIconFile(iconLocation, &index);
    if (!numbered.isEmpty()) {
        const QIcon own = kplat::fileIcon(numbered, index);
        if (!own.isNull())
            return own;
    }
    for (const QString& path : appIconCandidates(iconLocation, commandLine, installLocation)) {
        const QIcon icon = sharedFileIconProvider().icon(QFileInfo(path));
        if (!icon.isNull())
            return icon;
    }
    if (!fallback.isNull())
        return fallback;
    return QApplication::style()->standardIcon(QStyle::SP_DesktopIcon);
}

namespace {

// What resolveAppIcon would show, found off the window thread: the decoded
// pictures of a program's own icon, else the candidate whose generic icon
// stands for it, else nothing (the desktop icon).
struct AppIconPlan {
    QList<QImage> pictures;
    bool generic = false;
    bool genericFolder = false;
};

bool mayHoldOwnIcon(const QFileInfo& info)
{
    const QString suffix = info.suffix().toLower();
    return (suffix == QLatin1String("exe") || suffix == QLatin1String("ico") || suffix == QLatin1String("dll"))
        && info.isFile();
}

// A Windows-form path of a shortcut (its variables expanded) as an existing
// host file; empty otherwise.
QString shortcutFile(const QString& windowsText)
{
    const QString text = kplat::expandEnvironmentStrings(windowsText.trimmed());
    if (!kplat::hasDriveLetter(text))
        return QString();
    const QString host = kplat::resolveCase(kplat::hostPath(text));
    return QFileInfo(host).isFile() ? host : QString();
}

// The pictures a file carries itself: a program's or icon file's own, or
// for a shortcut those of its icon location, else of its target.
QList<QImage> ownPictures(const QFileInfo& info)
{
    if (mayHoldOwnIcon(info))
        return kplat::fileIconPictures(info.absoluteFilePath());
    if (info.suffix().compare(QLatin1String("lnk"), Qt::CaseInsensitive) != 0 || !info.isFile())
        return {};
    kplat::ShellLink link;
    if (!kplat::loadShellLink(info.absoluteFilePath(), &link))
        return {};
    const QString icon = shortcutFile(link.iconLocation);
    if (!icon.isEmpty() && mayHoldOwnIcon(QFileInfo(icon))) {
        const QList<QImage> pictures = kplat::fileIconPictures(icon, link.iconIndex);
        if (!pictures.isEmpty())
            return pictures;
    }
    const QString target = shortcutFile(link.targetPath);
    return !target.isEmpty() && mayHoldOwnIcon(QFileInfo(target)) ? kplat::fileIconPictures(target)
                                                                 : QList<QImage>();
}

// A program's setup or uninstaller by its name ("uninst.exe", "unins000.exe",
// "setup.exe", "OneDriveSetup.exe"): it carries the installer's icon, if any,
// rather than the program's.
bool isSetupOrUninstaller(const QString& fileName)
{
    const QString base = QFileInfo(fileName).completeBaseName().toLower();
    return base.startsWith(QLatin1String("unins")) || base.contains(QLatin1String("uninstall"))
        || base.startsWith(QLatin1String("setup")) || base.endsWith(QLatin1String("setup"))
        || base.startsWith(QLatin1String("install"));
}

// The pictures of a program in the folder: the program named like the
// folder first, then the others by name; setups and uninstallers (which
// often carry no icon, or the installer's) are passed over. A folder the
// system or several programs share is never looked through: what lies
// there may be anybody's.
QList<QImage> folderProgramPictures(const QString& folder)
{
    constexpr int kMostPrograms = 16;
    if (folder.isEmpty() || kplat::isSharedSystemFolder(folder))
        return {};
    QDir dir(folder);
    // Name filters ignore letter case, as the target system does.
    QStringList names = dir.entryList({QStringLiteral("*.exe")}, QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                                      QDir::Name | QDir::IgnoreCase);
    const QString key = normalizeAppKey(dir.dirName());
    std::stable_sort(names.begin(), names.end(), [&key](const QString& a, const QString& b) {
        return (normalizeAppKey(a) == key) > (normalizeAppKey(b) == key);
    });
    int tried = 0;
    for (const QString& name : qAsConst(names)) {
        if (isSetupOrUninstaller(name))
            continue;
        if (++tried > kMostPrograms)
            break;
        const QList<QImage> pictures = kplat::fileIconPictures(dir.filePath(name));
        if (!pictures.isEmpty())
            return pictures;
    }
    return {};
}

// The program's icon found from one of its files or folders: the file's
// own, else that of a program in the folder it names or lies in (an
// uninstaller, a data file, the install folder), else in the folder above
// (an uninstaller kept in a folder of its own).
QList<QImage> programPictures(const QString& hostPath)
{
    const QFileInfo info(hostPath);
    const bool uninstaller = isSetupOrUninstaller(info.fileName());
    QList<QImage> pictures;
    if (!uninstaller) {
        pictures = ownPictures(info);
        if (!pictures.isEmpty())
            return pictures;
    }
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    pictures = folderProgramPictures(folder);
    if (pictures.isEmpty())
        pictures = folderProgramPictures(QFileInfo(folder).absolutePath());
    if (pictures.isEmpty() && uninstaller)
        pictures = ownPictures(info);
    return pictures;
}

AppIconPlan planAppIcon(const QString& iconLocation, const QString& commandLine, const QString& installLocation)
{
    AppIconPlan plan;
    int index = 0;
    const QString numbered = numberedIconFile(iconLocation, &index);
    if (!numbered.isEmpty()) {
        plan.pictures = kplat::fileIconPictures(numbered, index);
        if (!plan.pictures.isEmpty())
            return plan;
    }
    const QStringList candidates = appIconCandidates(iconLocation, commandLine, installLocation);
    if (candidates.isEmpty())
        return plan;
    // A file that carries the icon itself first, whichever candidate it is;
    // then the program near one of them; a setup's or uninstaller's own
    // icon (often the installer's, not the program's) only when nothing
    // else has one.
    for (const QString& c : candidates) {
        const QFileInfo info(c);
        if (isSetupOrUninstaller(info.fileName()))
            continue;
        plan.pictures = ownPictures(info);
        if (!plan.pictures.isEmpty())
            return plan;
    }
    for (const QString& c : candidates) {
        plan.pictures = programPictures(c);
        if (!plan.pictures.isEmpty())
            return plan;
    }
    const QFileInfo info(candidates.first());
    plan.generic = true;
    plan.genericFolder = info.isDir();
    return plan;
}

QIcon iconOf(const AppIconPlan& plan)
{
    if (!plan.pictures.isEmpty())
        return kplat::iconFromPictures(plan.pictures);
    if (plan.generic) {
        static QFileIconProvider generic;
        return generic.icon(plan.genericFolder ? QFileIconProvider::Folder : QFileIconProvider::File);
    }
    return appIconPlaceholder();
}

std::atomic<int> g_pending{0};

// The readers' threads, waited for when the application object goes.
QThreadPool* iconReaders()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        qAddPostRoutine([] { iconReaders()->waitForDone(); });
        return p;
    }();
    return pool;
}

// An object of the window thread that the readers hand their results to.
QObject* windowThreadHub()
{
    static QObject* hub = new QObject;   // made on the window thread, never destroyed
    return hub;
}

} // namespace

void resolveAppIconLater(const QString& iconLocation, const QString& commandLine, const QString& installLocation,
                         QObject* context, std::function<void(const QIcon& icon)> done)
{
    QObject* hub = windowThreadHub();
    QPointer<QObject> guard(context);
    ++g_pending;
    iconReaders()->start([=] {
        AppIconPlan plan = planAppIcon(iconLocation, commandLine, installLocation);
        QMetaObject::invokeMethod(hub, [plan = std::move(plan), guard, done] {
            --g_pending;
            if (guard && done)
                done(iconOf(plan));
        }, Qt::QueuedConnection);
    });
}

void fileIconLater(std::function<QString()> find, QObject* context,
                   std::function<void(const QString& file, const QIcon& icon)> done)
{
    QObject* hub = windowThreadHub();
    QPointer<QObject> guard(context);
    ++g_pending;
    iconReaders()->start([=] {
        const QString file = find ? find() : QString();
        AppIconPlan plan;
        if (!file.isEmpty()) {
            const QFileInfo info(file);
            plan.pictures = programPictures(file);
            plan.generic = plan.pictures.isEmpty();
            plan.genericFolder = info.isDir();
        }
        QMetaObject::invokeMethod(hub, [file, plan = std::move(plan), guard, done] {
            --g_pending;
            if (guard && done)
                done(file, file.isEmpty() ? QIcon() : iconOf(plan));
        }, Qt::QueuedConnection);
    });
}

QIcon appIconPlaceholder()
{
    return QApplication::style()->standardIcon(QStyle::SP_DesktopIcon);
}

int appIconReadsPending()
{
    return g_pending.load();
}

QString resolveImagePathForScale(const QString& name, qreal scale)
{
    QString s = name.trimmed();
    if (s.isEmpty())
        return QString();
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString fileName = s.mid(s.lastIndexOf(QLatin1Char('/')) + 1);
    QString path;
    if (s.startsWith(QLatin1String("images/"), Qt::CaseInsensitive))
        path = QStringLiteral(":/") + s;
    else if (s.startsWith(QLatin1String("image/"), Qt::CaseInsensitive))
        path = QStringLiteral(":/images/") + fileName;
    else if (!s.startsWith(QLatin1String(":/")))
        path = QStringLiteral(":/images/") + fileName;
    else
        path = s;

    const QString pathFile = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = pathFile.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot >= 0 ? pathFile.mid(dot + 1).toLower() : QString();
    if (suffix == QLatin1String("svg"))
        return path;
    if (scale <= 1.0)
        return path;
    QString base = dot >= 0 ? pathFile.left(dot) : pathFile;
    if (base.endsWith(QLatin1String("@2x"), Qt::CaseInsensitive)
        || base.endsWith(QLatin1String("@3x"), Qt::CaseInsensitive))
        base.chop(3);
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
    const QString variant = scale <= 2.0 ? QStringLiteral("@2x") : QStringLiteral("@3x");
    const QString candidate = QStringLiteral("%1/%2%3.%4").arg(folder, base, variant, suffix);
    kestruneInitResources();
    return QFile::exists(candidate) ? candidate : path;
}

QString resolveImagePath(const QString& name)
{
    qreal scale = 1.0;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        scale = qMax<qreal>(1.0, screen->logicalDotsPerInch() / 96.0);
    return resolveImagePathForScale(name, scale);
}

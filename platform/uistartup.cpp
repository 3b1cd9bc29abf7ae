#include "uistartup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace kplat {

namespace {

// One family that draws Latin letters and Chinese with the same design; a
// pair of fonts would make "C" of "C盘" look heavier than the character
// beside it.
const char* const kInstalledCandidates[] = {
    "Noto Sans CJK SC",
    "Source Han Sans SC",
    "WenQuanYi Micro Hei",
};

bool loadQtTranslations()
{
    static bool loaded = false;
    if (loaded)
        return true;
    // Beside the program first (a copy shipped with it), then Qt's own.
    const QStringList folders = {
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
        QLibraryInfo::location(QLibraryInfo::TranslationsPath),
    };
    for (const QString& folder : folders) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
            QCoreApplication::installTranslator(translator);
            loaded = true;
            return true;
        }
        delete translator;
    }
    return false;
}

} // namespace

QStringList systemUiFontFamilies()
{
    return {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"),
            QStringLiteral("微软雅黑"), QStringLiteral("Segoe UI"), QStringLiteral("SimSun"),
            QStringLiteral("宋体")};
}

QString installedUiFontFamily()
{
    const QStringList installed = QFontDatabase().families();
    for (const char* candidate : kInstalledCandidates) {
        const QString name = QString::fromLatin1(candidate);
        for (const QString& family : installed)
            if (family.compare(name, Qt::CaseInsensitive) == 0)
                return family;
    }
    return QString();
}

namespace {

void mapSystemUiFonts()
{
    const QString family = installedUiFontFamily();
    if (family.isEmpty())
        return;
    for (const QString& name : systemUiFontFamilies()) {
        // Replaces what an earlier call mapped, so the mapping stays one family.
        QFont::removeSubstitutions(name);
        QFont::insertSubstitution(name, family);
    }
}

} // namespace

QFont applicationUiFont()
{
    mapSystemUiFonts();
    QFont font(QStringLiteral("Microsoft YaHei UI"), 9);
    font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::PreferQuality | QFont::PreferOutline));
    return font;
}

bool prepareApplicationUi()
{
    QGuiApplication::setFont(applicationUiFont());
    return loadQtTranslations();
}

} // namespace kplat

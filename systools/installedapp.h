#pragma once
// One installed program of the Uninstall keys, as the uninstall manager lists it.

#include <QMetaType>
#include <QString>

struct InstalledApp {
    QString name;              // DisplayName
    QString path;              // install folder, normalised
    QString uninstallString;   // UninstallString as read
    QString installDate;       // "yyyy-MM-dd" or "未知"
    QString sizeText;          // number with unit, or "未知"
    QString icon;              // DisplayIcon (may end in ",index")
    QString productCode;       // name of the Uninstall sub-key
    QString packagePath;       // installer-package file, empty from the scan
    bool isInstallerPackage = false;
};

Q_DECLARE_METATYPE(InstalledApp)

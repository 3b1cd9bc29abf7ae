#pragma once
// A machine with junk in the shipped catalogue's folders, the thumbnail and
// icon caches, the Windows Update downloads and the four system items, with the
// bytes each item of a scan must report. Several catalogue items name the same
// folders; the expected figures count each file once, for the first item.

#include "junkclean/ccleanscanresult.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/support/testmachine.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QStringList>

namespace junkfixture {

inline const char* local() { return "C:\\Users\\tester\\AppData\\Local\\"; }
inline const char* roaming() { return "C:\\Users\\tester\\AppData\\Roaming\\"; }

struct Expected {
    QHash<QString, qint64> size;       // item name -> bytes
    QHash<QString, qint64> selected;   // item name -> bytes selected by default
    QStringList zeroItems;             // catalogue items present with nothing found
    qint64 thumbnails = 0;
    qint64 update = 0;
    qint64 recycleBin = 0;             // every drive's bin, as the scan's item counts it
    qint64 recycleBinOnC = 0;          // the system drive's bin alone
    qint64 pageFile = 0;
    qint64 hibernation = 0;
    qint64 memoryDump = 0;
    QStringList lockFiles;             // host paths of the suite's own lock files
    QString linkedSecret;              // host path of a file reachable only through links
    qint64 total() const
    {
        qint64 t = thumbnails + update + recycleBin + pageFile + hibernation + memoryDump;
        for (auto it = size.cbegin(); it != size.cend(); ++it)
            t += it.value();
        return t;
    }
};

class Builder {
public:
    explicit Builder(const ktest::TestMachine& m) : m_m(m) {}

    // Writes a file and adds its size to an item (empty item: counted nowhere).
    qint64 file(const QString& windowsPath, qint64 bytes, const QString& item = QString(), bool selected = false)
    {
        if (!m_m.writeFileOfSize(windowsPath, bytes))
            m_ok = false;
        if (!item.isEmpty()) {
            e.size[item] += bytes;
            if (selected)
                e.selected[item] += bytes;
        }
        return bytes;
    }
    QString L(const char* rest) const { return QString::fromLatin1(local()) + QString::fromUtf8(rest); }
    QString R(const char* rest) const { return QString::fromLatin1(roaming()) + QString::fromUtf8(rest); }
    bool ok() const { return m_ok; }

    Expected e;

private:
    const ktest::TestMachine& m_m;
    bool m_ok = true;
};

// The standard fixture. Returns false when it could not be written.
inline bool build(const ktest::TestMachine& m, Expected* out)
{
    Builder b(m);
    const QString ms = QStringLiteral("微软产品");
    b.file(QStringLiteral("C:\\Windows\\Prefetch\\A.pf"), 1000, ms, true);
    b.file(QStringLiteral("C:\\Windows\\Prefetch\\sub\\B.pf"), 234, ms, true);
    b.file(QStringLiteral("C:\\Windows\\LogFiles\\x.log"), 100, ms, true);      // catalogue writes "windows\Logfiles"
    b.file(QStringLiteral("C:\\Windows\\Download\\d.bin"), 50, ms, true);

    const QString logs = QStringLiteral("日志文件");
    b.file(QStringLiteral("C:\\Windows\\Logs\\CBS\\cbs.log"), 300, logs);
    b.file(QStringLiteral("C:\\Windows\\Logs\\CBS\\cbs.txt"), 11);              // not a *.log
    b.file(QStringLiteral("C:\\Windows\\Logs\\CBS\\old\\deep.log"), 13);        // listings do not descend
    b.file(QStringLiteral("C:\\Windows\\Logs\\.hidden.log"), 17, logs);        // listings include hidden files
    b.file(b.R("NetEase\\CloudMusic\\Log\\n.log"), 400, logs, true);
    b.file(b.R("Tencent\\QQLive\\Log\\q.log"), 500, logs);                      // also "腾讯视频"
    b.file(QStringLiteral("C:\\ProgramData\\360Safe\\360ScanLog\\s.log"), 600, logs);   // also "360 安全卫士"

    const QString sys = QStringLiteral("系统缓存");
    b.file(b.L("D3DSCache\\shader.bin"), 700, sys, true);
    b.file(b.L("Microsoft\\Windows\\INetCache\\ie\\page.htm"), 800, sys, true); // also "IE 浏览器"
    b.file(b.L("Microsoft\\Windows\\Explorer\\other.db"), 7, sys, true);
    b.e.thumbnails += b.file(b.L("Microsoft\\Windows\\Explorer\\thumbcache_32.db"), 300);
    b.e.thumbnails += b.file(b.L("Microsoft\\Windows\\Explorer\\iconcache_16.db"), 50);

    b.file(b.R("BaiduYunKernel\\Data\\cache.dat"), 900, QStringLiteral("其他软件"));
    b.file(QStringLiteral("C:\\Windows\\Installer\\$PatchCache$\\p.msp"), 1100, QStringLiteral("系统补丁"));
    b.file(b.L("Google\\Chrome\\User Data\\Crashpad\\reports\\r.dmp"), 1200, QStringLiteral("Chrome"), true);
    b.file(b.L("Microsoft\\EdgeUpdate\\Download\\e.exe"), 1300, QStringLiteral("Edge 浏览器"));
    b.file(QStringLiteral("C:\\Windows\\WinSxS\\Backup\\w.bak"), 1400, QStringLiteral("系统文件"));
    b.file(QStringLiteral("C:\\Windows\\Temp\\t.tmp"), 1500, QStringLiteral("系统文件"));   // also "临时文件"
    b.file(b.R("kingsoft\\wps\\download\\w.exe"), 1600, QStringLiteral("WPS"));
    // The catalogue writes the package name in lower case.
    b.file(b.L("Packages\\Microsoft.WindowsCommunicationsApps_8wekyb3d8bbwe\\m.dat"), 1700,
           QStringLiteral("Metro 通讯"));

    const QString tmp = QStringLiteral("临时文件");
    b.file(b.L("Temp\\u.tmp"), 1800, tmp, true);
    b.file(b.L("Temp\\other.lock"), 9, tmp, true);
    for (const char* lock : {"Kestrune_0123abcd.lock", "Tamsel_99ff.lock", "UPDATE_0a.lock"}) {
        const QString p = b.L("Temp\\") + QString::fromLatin1(lock);
        b.file(p, 5);
        b.e.lockFiles << kplat::hostPath(p);
    }
    b.file(b.R("Microsoft\\Windows\\Recent\\r.lnk"), 19, tmp, true);
    b.file(QStringLiteral("C:\\Users\\tester\\Downloads\\big.iso"), 2000, tmp);

    b.file(b.L("Packages\\Microsoft.BingWeather_8wekyb3d8bbwe\\LocalState\\Cache\\w.json"), 2100,
           QStringLiteral("必应天气"), true);
    b.e.zeroItems = QStringList{QStringLiteral("IE 浏览器"), QStringLiteral("腾讯视频"), QStringLiteral("360 安全卫士")};
    for (const QString& z : qAsConst(b.e.zeroItems))
        b.e.size[z] += 0;

    b.e.update += b.file(QStringLiteral("C:\\Windows\\SoftwareDistribution\\Download\\abc\\u.cab"), 2200);
    b.e.update += b.file(QStringLiteral("C:\\Windows\\SoftwareDistribution\\Download\\x.xml"), 33);

    b.e.recycleBinOnC = b.file(QStringLiteral("C:\\$Recycle.Bin\\S-1-5-21\\$RABC.txt"), 2300);
    b.e.recycleBin += b.e.recycleBinOnC;
    b.e.recycleBin += b.file(QStringLiteral("D:\\$Recycle.Bin\\S-1-5-21\\$RDEF.txt"), 100);
    b.e.pageFile = b.file(QStringLiteral("C:\\pagefile.sys"), 2500);
    m.setReg(QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management"),
             QStringLiteral("PagingFiles"), kplat::RegValue::multiSz({QStringLiteral("?:\\pagefile.sys 1024 2048")}));
    b.e.hibernation = b.file(QStringLiteral("C:\\hiberfil.sys"), 2600);
    b.e.memoryDump = b.file(QStringLiteral("C:\\Windows\\MEMORY.DMP"), 2700);

    // Links: a folder and a file inside a scanned folder that lead elsewhere,
    // and a catalogue folder that is itself a link. None is followed.
    b.file(QStringLiteral("C:\\Users\\tester\\Documents\\secret\\s.txt"), 99999);
    b.file(QStringLiteral("C:\\Users\\tester\\Documents\\secret\\Cache\\c.bin"), 77777);
    const QString secret = kplat::hostPath(QStringLiteral("C:\\Users\\tester\\Documents\\secret"));
    b.e.linkedSecret = secret + QStringLiteral("/s.txt");
    bool linked = QFile::link(secret, kplat::hostPath(b.L("D3DSCache\\linked")))
                  && QFile::link(b.e.linkedSecret, kplat::hostPath(b.L("D3DSCache\\flink.bin")));
    m.makeDir(b.L("Microsoft"));
    linked = linked && QFile::link(secret, kplat::hostPath(b.L("Microsoft\\Terminal Server Client")));

    *out = b.e;
    return b.ok() && linked;
}

inline const CCleanItem* findItem(const QList<CCleanItem>& items, const QString& name)
{
    for (const CCleanItem& i : items)
        if (i.name == name)
            return &i;
    return nullptr;
}

inline CCleanItem* findMutable(QList<CCleanItem>& items, const QString& name)
{
    for (CCleanItem& i : items)
        if (i.name == name)
            return &i;
    return nullptr;
}

// The bytes of those paths that are plain files on the disk.
inline qint64 bytesOnDisk(const QStringList& paths)
{
    qint64 n = 0;
    for (const QString& p : paths) {
        const QFileInfo fi(p);
        if (fi.isFile() && !fi.isSymLink())
            n += fi.size();
    }
    return n;
}

// The files a clean of the result deletes: the selected files of the checked
// items that list files (the probe items list none).
inline QStringList chosenFiles(const CCleanScanResult& r)
{
    QStringList out;
    for (const QList<CCleanItem>* list : {&r.softwareItems, &r.systemItems})
        for (const CCleanItem& i : *list)
            if (i.checked && !i.paths.isEmpty())
                out += i.selectedPaths;
    return out;
}

// A test machine with the standard fixture written.
struct Machine {
    ktest::TestMachine m;
    Expected e;
    bool ok = m.isValid() && build(m, &e);
};

inline int countPaths(const CCleanScanResult& r)
{
    int n = 0;
    for (const CCleanItem& i : r.softwareItems)
        n += i.paths.size();
    for (const CCleanItem& i : r.systemItems)
        n += i.paths.size();
    return n;
}

} // namespace junkfixture

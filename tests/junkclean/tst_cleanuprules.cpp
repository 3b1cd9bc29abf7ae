// The rules catalogue: the shipped file's content and shape, the readers'
// handling of malformed catalogues, and the path and name helpers.

#include "junkclean/cleanuprules.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "resources/resources.h"
#include "tests/support/testmachine.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Registers QJsonValue as a metatype so that QTest::addColumn<QJsonValue> and QFETCH in the
// jsonFlag rows can store and hand back values of that type.
Q_DECLARE_METATYPE(QJsonValue)

namespace {

// Passes an inline JSON literal through parseCleanupRules, so that tests can give
// readCleanupCatalog and readAppRules a root built from text in the test instead of the shipped
// file.
QJsonObject rootOf(const char* json)
{
    return parseCleanupRules(QByteArray(json));
}

// Collects the ids in list order, so that one QCOMPARE checks both which items the reader kept and
// the order it kept them in.
QStringList itemIds(const QList<CleanupCatalogItem>& items)
{
    QStringList out;
    for (const CleanupCatalogItem& i : items)
        out << i.id;
    return out;
}

// Reads the bundled rules file with Qt's own JSON parser rather than parseCleanupRules. This lets
// shippedFileShape see the raw shapes (single string or array, single object or array) that the
// readers must accept. If the resource cannot be opened, it returns an empty object, so the later
// comparisons fail instead of crashing.
QJsonObject shippedRoot()
{
    // The resources must be registered before QFile opens a ":/" path. Without this call the open
    // fails and the function returns an empty root.
    kestruneInitResources();
    QFile f(QStringLiteral(":/data/windows_cache_rules.json"));
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

// Each private slot is one Qt Test case. A slot ending in _data fills a table of rows, and the
// slot with the same name minus the suffix runs once per row, fetching each column with QFETCH.
class TestCleanupRules : public QObject {
    Q_OBJECT
private slots:
    void shippedCatalogueItems();
    void shippedCatalogueApplications();
    void shippedFileShape();
    void shippedPatternsUseKnownVariablesOnly();

    void brokenCatalogueGivesNothing_data();
    void brokenCatalogueGivesNothing();
    void catalogueReading_data();
    void catalogueReading();
    void catalogueRiskAndDirectories();
    void appRuleReading_data();
    void appRuleReading();
    void appMatchKeysOfEntries();

    void jsonFlag_data();
    void jsonFlag();
    void jsonStringOrList();

    void normalizeFsPath_data();
    void normalizeFsPath();
    void iconLocationPath_data();
    void iconLocationPath();
    void normalizeAppKey_data();
    void normalizeAppKey();
    void appMatchKeys_data();
    void appMatchKeys();
    void isPathUnderAny_data();
    void isPathUnderAny();
    void pathContainsAny();

    void expandRulePath();
    void expandPathPattern_data();
    void expandPathPattern();
    void expandPathPatternNeverLeavesTheMachine();
    void expandPathPatternSkipsLinks();
    void resolveIconResource_data();
    void resolveIconResource();
};

// ---- the shipped catalogue ---------------------------------------------------

void TestCleanupRules::shippedCatalogueItems()
{
    ktest::TestMachine tm;
    // Checking isValid first makes a broken test setup fail here, rather than showing up later as
    // a wrong catalogue count.
    QVERIFY(tm.isValid());
    // With no path argument, loadCleanupRules gives the default catalogue root, and
    // readCleanupCatalog with no argument reads that same default.
    QVERIFY(!loadCleanupRules().isEmpty());
    const QList<CleanupCatalogItem> items = readCleanupCatalog();
    QCOMPARE(items.size(), 15);

    const QStringList ids{"microsoft_products", "log_files", "system_cache", "other_software", "system_patches",
                          "chrome", "edge", "ie", "system_files", "wps", "metro", "temporary_files",
                          "tencent_video", "qihu_360", "bing_weather"};
    QCOMPARE(itemIds(items), ids);
    // The counts run parallel to ids, one per item in file order. They add up to
    // 9+10+6+8+4+2+2+1+3+2+1+4+1+1+1 = 55, the total checked after the loop.
    const QList<int> subCounts{9, 10, 6, 8, 4, 2, 2, 1, 3, 2, 1, 4, 1, 1, 1};
    int subs = 0;
    for (int i = 0; i < items.size(); ++i) {
        const CleanupCatalogItem& it = items.at(i);
        QCOMPARE(it.subRules.size(), subCounts.at(i));
        subs += it.subRules.size();
        // The asserts below hold for each of the 15 shipped items. The file gives items no
        // default_checked or delete_risk of their own (see shippedFileShape), so these values come
        // from the reader's defaults and from the sub-items.
        QCOMPARE(it.groupId, QStringLiteral("software_specific_cleanup"));
        QVERIFY2(it.expandable, qPrintable(it.id));
        QVERIFY2(it.defaultChecked, qPrintable(it.id));
        QVERIFY2(it.icon.startsWith(QLatin1String(":/images/")), qPrintable(it.icon));
        // Only these four items come out as low risk. For an item without its own folders, the
        // reader marks it low only when every sub-item is low (see catalogueRiskAndDirectories).
        const bool lowExpected = it.id == QLatin1String("system_cache") || it.id == QLatin1String("chrome")
            || it.id == QLatin1String("ie") || it.id == QLatin1String("bing_weather");
        QCOMPARE(it.lowRisk, lowExpected);
        for (const CleanupSubRule& s : it.subRules) {
            QVERIFY(!s.directories.isEmpty());
            // A sub-rule that names no icon of its own takes the item's resolved icon, so every
            // shipped sub-rule repeats it.
            QCOMPARE(s.icon, it.icon);
        }
    }
    QCOMPARE(subs, 55);

    // A few sub-items, with their flags and patterns.
    const CleanupCatalogItem& ms = items.at(0);
    QCOMPARE(ms.name, QStringLiteral("微软产品"));
    QCOMPARE(ms.icon, QStringLiteral(":/images/wrcp.png"));   // 96 dpi: no variant
    QCOMPARE(ms.subRules.at(0).name, QStringLiteral(".NET Framework 缓存文件"));
    // Thirty-eight directory patterns, the same count as the include list of the first application
    // rule checked in shippedCatalogueApplications.
    QCOMPARE(ms.subRules.at(0).directories.size(), 38);
    QVERIFY(!ms.subRules.at(0).defaultChecked);
    QVERIFY(!ms.subRules.at(0).lowRisk);
    QCOMPARE(ms.subRules.at(2).name, QStringLiteral("Microsoft Office 最近使用文件列表"));
    QVERIFY(ms.subRules.at(2).defaultChecked);
    QVERIFY(ms.subRules.at(2).lowRisk);
    // Patterns are stored exactly as written, with the variable and backslashes left in place.
    // Turning them into real paths is the job of expandRulePath.
    QCOMPARE(ms.subRules.at(2).directories, QStringList{"%APPDATA%\\Microsoft\\Office\\Recent"});

    const CleanupCatalogItem& logs = items.at(1);
    QCOMPARE(logs.subRules.at(1).name, QStringLiteral("系统日志缓存"));
    QCOMPARE(logs.subRules.at(1).directories.size(), 13);
    // A pattern may end in a wildcard file name. expandPathPattern matches only folders for a
    // wildcard last segment, so such patterns expand to nothing there.
    QCOMPARE(logs.subRules.at(1).directories.first(), QStringLiteral("C:\\Windows\\Logs\\*.log"));
    QCOMPARE(logs.subRules.at(1).directories.last(), QStringLiteral("C:\\Windows\\Logs\\WinREAgent\\*.log"));
    QCOMPARE(logs.subRules.at(2).directories.size(), 13);

    const CleanupCatalogItem& temp = items.at(11);
    QCOMPARE(temp.subRules.at(0).directories, QStringList{"%TEMP%"});
    QCOMPARE(temp.subRules.at(3).name, QStringLiteral("下载目录"));
    QVERIFY(!temp.subRules.at(3).defaultChecked);

    // Items without own folders list their sub-items' folders, without repeats.
    QStringList expected;
    for (const CleanupSubRule& s : ms.subRules)
        expected += s.directories;
    expected.removeDuplicates();
    // Shipped items have no own directories, so the reader joins the sub-rules' lists in order and
    // removes repeats, keeping each first occurrence.
    QCOMPARE(ms.directories, expected);
}

void TestCleanupRules::shippedCatalogueApplications()
{
    ktest::TestMachine tm;
    QVERIFY(tm.isValid());
    const QList<AppCleanupRule> apps = readAppRules();
    // Twenty application entries; shippedFileShape checks the same count in the raw JSON.
    QCOMPARE(apps.size(), 20);
    const QStringList safeIds{"windows_system_cache", "chrome", "edge", "bing_weather"};
    for (const AppCleanupRule& a : apps) {
        // In the file each entry's rules is a single object. The reader wraps it into a list of
        // one.
        QCOMPARE(a.rules.size(), 1);
        // exclude_paths is an empty object in every shipped entry, and that reads as an empty
        // list.
        QVERIFY(a.excludePaths.isEmpty());
        QVERIFY(!a.paths.isEmpty());
        QCOMPARE(a.safe, safeIds.contains(a.id));
        // In every shipped entry defaultChecked equals safe. The appRuleReading rows check this
        // too, including entries with more than one rule.
        QCOMPARE(a.defaultChecked, a.safe);
        // An entry's match keys always include its normalised display name, so lookups by that
        // name find the entry.
        QVERIFY2(a.matchKeys.contains(::normalizeAppKey(a.name)), qPrintable(a.id));
    }
    const AppCleanupRule& dotnet = apps.at(0);
    QCOMPARE(dotnet.id, QStringLiteral("dotnet_framework"));
    QCOMPARE(dotnet.paths, QStringList{"C:\\Windows\\assembly"});
    QCOMPARE(dotnet.rules.at(0).include.size(), 38);
    QCOMPARE(dotnet.rules.at(0).include.first(), QStringLiteral("temp"));
    QCOMPARE(dotnet.rules.at(0).include.at(1), QStringLiteral("NativeImages_v4.0.30319_32\\AuditPolicy42d3d2cc#"));
    // dotnet_framework is the only shipped entry whose exclude is an array (asserted in
    // shippedFileShape). Its two names are kept in file order.
    QCOMPARE(dotnet.rules.at(0).exclude,
             (QStringList{"NativeImages_v2.0.50727_32", "NativeImages_v2.0.50727_64"}));
    // The keys are the normalised id first, then a key from the name, then one more alias. This is
    // the same order the appMatchKeys rows show.
    QCOMPARE(dotnet.matchKeys, (QStringList{"dotnetframework", "netframework", "microsoftnetframework"}));

    const AppCleanupRule& iqiyi = apps.at(13);
    QCOMPARE(iqiyi.id, QStringLiteral("iqiyi"));
    // The rule type is carried over as text; this entry uses dir_name instead of relative_dir.
    QCOMPARE(iqiyi.rules.at(0).type, QStringLiteral("dir_name"));
    const AppCleanupRule& wecom = apps.at(10);
    QCOMPARE(wecom.rules.at(0).include, QStringList{"wmpf_Applet"});
    QCOMPARE(apps.at(19).id, QStringLiteral("temporary_files"));
    QCOMPARE(apps.at(19).paths.size(), 4);
}

void TestCleanupRules::shippedFileShape()
{
    const QJsonObject root = shippedRoot();
    // Top-level metadata of the raw file, checked without going through the readers.
    QCOMPARE(root.value("version").toString(), QStringLiteral("2.0.0"));
    QCOMPARE(root.value("platform").toString(), QStringLiteral("windows"));
    QCOMPARE(root.value("variables").toObject().size(), 9);
    const QJsonObject global = root.value("global_rules").toObject();
    QCOMPARE(global.value("default_follow_symlink"), QJsonValue(false));
    QCOMPARE(global.value("default_min_file_age_minutes").toInt(), 10);
    QCOMPARE(global.value("default_exclude_file_names").toArray().size(), 20);

    // One group object, without an icon.
    const QJsonValue catalog = root.value("cleanup_catalog");
    QVERIFY(catalog.isObject());
    QVERIFY(!catalog.toObject().contains("icon"));
    const QStringList singleSub{"ie", "metro", "tencent_video", "qihu_360", "bing_weather"};
    for (const QJsonValue& v : catalog.toObject().value("items").toArray()) {
        const QJsonObject item = v.toObject();
        const QString id = item.value("id").toString();
        // extern is the text "true", not a JSON bool. Items still come out expandable, because the
        // reader accepts text flags.
        QCOMPARE(item.value("extern"), QJsonValue(QStringLiteral("true")));
        QVERIFY(!item.contains("default_checked"));
        QVERIFY(!item.contains("delete_risk"));
        QVERIFY(!item.contains("directories"));
        // sub_items is a single object for exactly these five ids and an array for all others. The
        // next line wraps a lone object into a one-element array so that both forms go through the
        // same loop.
        QCOMPARE(item.value("sub_items").isObject(), singleSub.contains(id));
        const QJsonArray subs = item.value("sub_items").isArray() ? item.value("sub_items").toArray()
                                                                 : QJsonArray{item.value("sub_items")};
        for (const QJsonValue& s : subs) {
            QVERIFY(s.toObject().value("default_checked").isBool());
            const QString risk = s.toObject().value("delete_risk").toString();
            // Risk levels in the file use only these three lower-case words. The reader itself
            // also accepts other case and surrounding blanks (see catalogueRiskAndDirectories).
            QVERIFY2(risk == "low" || risk == "medium" || risk == "high", qPrintable(risk));
        }
    }

    // For these eight ids paths is a single string; for the rest it is an array. The readers must
    // accept both forms.
    const QStringList singlePaths{"dotnet_framework", "windows_defender", "windows_system_files", "wechat",
                                  "wecom", "lenovo_app_store", "metro_communication", "bing_weather"};
    const QStringList singleInclude{"wecom", "tencent_video", "metro_communication", "bing_weather"};
    const QJsonArray apps = root.value("apps").toArray();
    QCOMPARE(apps.size(), 20);
    for (const QJsonValue& v : apps) {
        const QJsonObject a = v.toObject();
        const QString id = a.value("id").toString();
        QCOMPARE(a.value("paths").isString(), singlePaths.contains(id));
        // Every shipped exclude_paths is an empty object, which is why excludePaths is empty for
        // all entries after reading.
        QVERIFY(a.value("exclude_paths").isObject() && a.value("exclude_paths").toObject().isEmpty());
        QVERIFY2(a.value("rules").isObject(), qPrintable(id));
        const QJsonObject rule = a.value("rules").toObject();
        QVERIFY(rule.value("delete_safe").isBool());
        QCOMPARE(rule.value("include").isString(), singleInclude.contains(id));
        QCOMPARE(rule.value("exclude").isArray(), id == QLatin1String("dotnet_framework"));
        // vendor, category and risk_level are required to be strings in every entry. The readers
        // tested here use only vendor, for match keys.
        for (const char* key : {"vendor", "category", "risk_level"})
            QVERIFY(a.value(key).isString());
    }
}

void TestCleanupRules::shippedPatternsUseKnownVariablesOnly()
{
    ktest::TestMachine tm;
    QVERIFY(tm.isValid());
    // Gathers every catalogue sub-rule directory and every application path, so that one loop
    // checks all shipped patterns.
    QStringList patterns;
    for (const CleanupCatalogItem& it : readCleanupCatalog())
        for (const CleanupSubRule& s : it.subRules)
            patterns += s.directories;
    for (const AppCleanupRule& a : readAppRules())
        patterns += a.paths;
    // Passing more than 100 patterns shows the readers actually delivered the catalogue, so the
    // loop below is not checking an empty list.
    QVERIFY(patterns.size() > 100);
    for (const QString& p : qAsConst(patterns)) {
        const QString e = ::expandRulePath(p);
        // expandRulePath leaves an unknown %VAR% in place (see the %WINDIR% case). A '%' left
        // behind would therefore mean a pattern uses a variable the expander does not know.
        QVERIFY2(!e.contains(QLatin1Char('%')), qPrintable(p));
        // Every shipped pattern, once expanded on the test machine, is rooted on drive C. The
        // check ignores case, so "c:/" also passes.
        QVERIFY2(e.startsWith(QLatin1String("C:/"), Qt::CaseInsensitive), qPrintable(p + " -> " + e));
    }
}

// ---- readers on malformed input --------------------------------------------

void TestCleanupRules::brokenCatalogueGivesNothing_data()
{
    // Each row holds a byte string that should give no catalogue items and no application entries,
    // whether it is parsed directly or read from a file.
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("syntax error") << QByteArray("{\"apps\": [");
    QTest::newRow("top-level array") << QByteArray("[{\"cleanup_catalog\": {}}]");
    QTest::newRow("top-level string") << QByteArray("\"x\"");
    // The explicit length of 4 keeps the leading NUL byte. Built from the literal alone, the
    // QByteArray would stop at that NUL and end up empty.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe{", 4);
    // Both sections are present, but each has a JSON type the readers do not walk.
    QTest::newRow("wrong types") << QByteArray("{\"cleanup_catalog\": 5, \"apps\": {\"id\": \"x\"}}");
    QTest::newRow("null members") << QByteArray("{\"cleanup_catalog\": null, \"apps\": null}");
    // The item itself is complete, but its group has no id. Items under an id-less group are
    // dropped (see also the group with no id in catalogueReading).
    QTest::newRow("group without id")
        << QByteArray("{\"cleanup_catalog\": {\"items\": [{\"id\": \"a\", \"name\": \"A\", \"directories\": \"C:\\\\x\"}]}}");
}

void TestCleanupRules::brokenCatalogueGivesNothing()
{
    QFETCH(QByteArray, json);
    const QJsonObject root = parseCleanupRules(json);
    // The reader overloads that take a root are used here, so no TestMachine is needed.
    QVERIFY(readCleanupCatalog(root).isEmpty());
    QVERIFY(readAppRules(root).isEmpty());

    // The same through a file, and a file that is not there.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rules.json"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(json);
    f.close();
    QVERIFY(readCleanupCatalog(loadCleanupRules(path)).isEmpty());
    // A path with no file behind it gives an empty root, not an error.
    QVERIFY(loadCleanupRules(dir.filePath(QStringLiteral("missing.json"))).isEmpty());
}

void TestCleanupRules::catalogueReading_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("ids");
    // The expected defaultChecked of each kept item, by index. It has as many entries as ids.
    QTest::addColumn<QList<bool>>("checked");

    // The catalogue as an array of groups. The text entry, the group with no id and the non-object
    // item 7 are skipped, and a group id with blanks is accepted. default_checked "no" and 0 both
    // read as false, and a missing flag reads as true, matching the jsonFlag rows.
    QTest::newRow("two groups in order")
        << QByteArray(R"({"cleanup_catalog": [
             {"id": "g1", "items": [{"id": "a", "name": "A", "directories": "C:\\a"}]},
             "not a group",
             {"items": [{"id": "z", "name": "Z", "directories": "C:\\z"}]},
             {"id": " g2 ", "items": [{"id": "b", "name": "B", "directories": ["C:\\b"], "default_checked": "no"},
                                       7,
                                       {"id": "c", "name": "C", "directories": "C:\\c", "default_checked": 0}]}]})")
        << QStringList{"a", "b", "c"} << QList<bool>{true, false, false};
    // "none" has no folders, "" has no id, and "noname" has a blank name. "empty" has no folders
    // of its own and no usable sub-item, since one lacks folders and the other lacks a name. Only
    // "kept" survives, and its sub_items is a single object.
    QTest::newRow("dropped items")
        << QByteArray(R"({"cleanup_catalog": {"id": "g", "items": [
             {"id": "none", "name": "No folders"},
             {"id": "", "name": "No id", "directories": "C:\\x"},
             {"id": "noname", "name": "  ", "directories": "C:\\x"},
             {"id": "empty", "name": "Empty", "directories": [], "sub_items": [{"name": "S"}, {"directories": "C:\\y"}]},
             {"id": "kept", "name": "Kept", "sub_items": {"name": "S", "directories": "C:\\y"}}]}})")
        << QStringList{"kept"} << QList<bool>{true};
    // items given as one object instead of an array yields nothing, unlike sub_items, which
    // accepts a single object.
    QTest::newRow("items not an array")
        << QByteArray(R"({"cleanup_catalog": {"id": "g", "items": {"id": "a", "name": "A", "directories": "C:\\a"}}})")
        << QStringList() << QList<bool>();
}

void TestCleanupRules::catalogueReading()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, ids);
    QFETCH(QList<bool>, checked);
    const QList<CleanupCatalogItem> items = readCleanupCatalog(parseCleanupRules(json));
    QCOMPARE(itemIds(items), ids);
    for (int i = 0; i < items.size(); ++i)
        QCOMPARE(items.at(i).defaultChecked, checked.at(i));
}

void TestCleanupRules::catalogueRiskAndDirectories()
{
    ktest::TestMachine tm;
    // Icons are resolved against the test machine's screen dpi (see resolveIconResource), so a
    // valid machine has to exist before reading.
    QVERIFY(tm.isValid());
    // Risk words are matched ignoring case and blanks: "LOW", " low " and "Low" all count as low.
    // "extern" is the text "1" and still reads as set.
    const QJsonObject root = rootOf(R"({"cleanup_catalog": {"id": "g", "icon": "image\\grp.png", "items": [
        {"id": "low", "name": "Low", "icon": "image\\own.png", "extern": "1", "sub_items": [
            {"name": "S1", "delete_risk": "LOW", "directories": ["C:\\a", "C:\\b", "C:\\a"]},
            {"name": "S2", "delete_risk": " low ", "icon": "sub.svg", "directories": ["C:\\b", "C:\\c"], "default_checked": false}]},
        {"id": "mixed", "name": "Mixed", "sub_items": [
            {"name": "S1", "delete_risk": "low", "directories": "C:\\a"},
            {"name": "S2", "delete_risk": "medium", "directories": "C:\\b"}]},
        {"id": "own", "name": "Own", "delete_risk": "medium", "directories": ["C:\\o", "C:\\o"], "sub_items": [
            {"name": "S1", "delete_risk": "low", "directories": "C:\\a"}]},
        {"id": "ownlow", "name": "OwnLow", "delete_risk": "Low", "directories": "C:\\o"}]}})");
    const QList<CleanupCatalogItem> items = readCleanupCatalog(root);
    QCOMPARE(items.size(), 4);

    const CleanupCatalogItem& low = items.at(0);
    // Both sub-items of "low" are low, so the item is low. extern "1" makes it expandable.
    QVERIFY(low.lowRisk);
    QVERIFY(low.expandable);
    // The item's own icon takes precedence over the group icon. The "image\\" prefix becomes a
    // ":/images/" resource path.
    QCOMPARE(low.icon, QStringLiteral(":/images/own.png"));
    // With no own folders, the item's list is the sub-rules' lists joined without repeats: [a, b]
    // then [b, c] gives a, b, c.
    QCOMPARE(low.directories, (QStringList{"C:\\a", "C:\\b", "C:\\c"}));
    // A sub-rule's own list is also cleared of repeats: a, b, a becomes a, b.
    QCOMPARE(low.subRules.at(0).directories, (QStringList{"C:\\a", "C:\\b"}));
    QCOMPARE(low.subRules.at(0).icon, QStringLiteral(":/images/own.png"));
    QCOMPARE(low.subRules.at(1).icon, QStringLiteral(":/images/sub.svg"));
    QVERIFY(!low.subRules.at(1).defaultChecked);

    // A single medium sub-item stops the item being low. It has no icon of its own, so it takes
    // the group's icon, and without extern it is not expandable.
    QVERIFY(!items.at(1).lowRisk);
    QCOMPARE(items.at(1).icon, QStringLiteral(":/images/grp.png"));
    QVERIFY(!items.at(1).expandable);

    // Own folders: the item's own risk counts, not its sub-items'.
    QVERIFY(!items.at(2).lowRisk);
    // With folders of its own, the item keeps just those, with repeats removed; the sub-item's
    // C:\a is not added.
    QCOMPARE(items.at(2).directories, QStringList{"C:\\o"});
    QCOMPARE(items.at(2).subRules.size(), 1);
    // An item with no sub-items at all is kept when it has its own folders and name, and "Low"
    // counts as low.
    QVERIFY(items.at(3).lowRisk);
}

void TestCleanupRules::appRuleReading_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QList<int>>("ruleCounts");
    // Expected safe flag per entry. The test also expects defaultChecked to equal it.
    QTest::addColumn<QList<bool>>("safe");

    // Single-value forms everywhere: paths as a string, rules as an object, include as a string,
    // exclude and exclude_paths as empty objects. All of them still give one rule.
    QTest::newRow("single rule object, single include")
        << QByteArray(R"({"apps": [{"id": "a", "name": "A", "paths": "C:\\a", "exclude_paths": {},
               "rules": {"type": "relative_dir", "include": "Cache", "exclude": {}, "delete_safe": true}}]})")
        << QStringList{"a"} << QList<int>{1} << QList<bool>{true};
    // Unlike jsonFlag, which accepts the text "TRUE", delete_safe only counts when it is the JSON
    // bool true. Here the text gives an entry that is not safe.
    QTest::newRow("delete_safe as text is not safe")
        << QByteArray(R"({"apps": [{"id": "a", "name": "A", "paths": ["C:\\a"],
               "rules": {"type": "relative_dir", "include": ["Cache"], "delete_safe": "true"}}]})")
        << QStringList{"a"} << QList<int>{1} << QList<bool>{false};
    // One rule whose delete_safe is the number 1 is enough to clear safe for the whole entry, even
    // though the other rule is marked true.
    QTest::newRow("one unsafe rule makes the entry unsafe")
        << QByteArray(R"({"apps": [{"id": "a", "name": "A", "paths": ["C:\\a"], "rules": [
               {"type": "relative_dir", "include": "x", "delete_safe": true},
               {"type": "dir_name", "include": "y", "delete_safe": 1}]}]})")
        << QStringList{"a"} << QList<int>{2} << QList<bool>{false};
    // A blank type, an include holding only a blank and a number, and the text "junk" all give no
    // rule, leaving one rule for "a". Entry "b" has no include, so it ends with no rules and is
    // dropped.
    QTest::newRow("rules without type or include are dropped")
        << QByteArray(R"({"apps": [{"id": "a", "name": "A", "paths": ["C:\\a"], "rules": [
               {"type": " ", "include": "x", "delete_safe": true},
               {"type": "relative_dir", "include": [" ", 3], "delete_safe": true},
               "junk",
               {"type": "file_pattern", "include": "*.log", "delete_safe": true}]},
             {"id": "b", "name": "B", "paths": "C:\\b", "rules": {"type": "relative_dir", "delete_safe": true}}]})")
        << QStringList{"a"} << QList<int>{1} << QList<bool>{true};
    // An empty name, paths given as an object, null and 5 are all skipped. The last entry is kept
    // with an empty id, so unlike catalogue items an application entry needs no id. Its paths are
    // trimmed and the empty one is dropped; with no delete_safe it is not safe.
    QTest::newRow("entries without name or paths are skipped")
        << QByteArray(R"({"apps": [
             {"id": "noname", "name": "", "paths": "C:\\a", "rules": {"type": "relative_dir", "include": "x"}},
             {"id": "nopaths", "name": "N", "paths": {}, "rules": {"type": "relative_dir", "include": "x"}},
             null, 5,
             {"name": "NoId", "paths": [" C:\\b ", ""], "rules": {"type": "relative_dir", "include": "x"}}]})")
        << QStringList{""} << QList<int>{1} << QList<bool>{false};
}

void TestCleanupRules::appRuleReading()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, ids);
    QFETCH(QList<int>, ruleCounts);
    QFETCH(QList<bool>, safe);
    const QList<AppCleanupRule> apps = readAppRules(parseCleanupRules(json));
    QCOMPARE(apps.size(), ids.size());
    for (int i = 0; i < apps.size(); ++i) {
        QCOMPARE(apps.at(i).id, ids.at(i));
        QCOMPARE(apps.at(i).rules.size(), ruleCounts.at(i));
        QCOMPARE(apps.at(i).safe, safe.at(i));
        QCOMPARE(apps.at(i).defaultChecked, safe.at(i));
        for (const QString& p : apps.at(i).paths)
            QCOMPARE(p, p.trimmed());
        QVERIFY(apps.at(i).excludePaths.isEmpty());
    }
}

void TestCleanupRules::appMatchKeysOfEntries()
{
    // An array exclude_paths is trimmed and empty entries are dropped. In include and exclude,
    // blank entries are dropped and the rest are trimmed.
    const QList<AppCleanupRule> apps = readAppRules(rootOf(R"({"apps": [
        {"id": "wechat", "name": "WeChat", "vendor": "Tencent", "paths": "C:\\a",
         "exclude_paths": [" C:\\a\\keep ", "", "C:\\b"],
         "rules": {"type": "relative_dir", "include": ["log", " ", "x"], "exclude": [" Keep ", ""]}},
        {"id": "same", "name": "Same", "vendor": " ", "paths": "C:\\a", "rules": {"type": "t", "include": "x"}}]})"));
    QCOMPARE(apps.size(), 2);
    // Match keys are compared as a whole ordered list; the normalised id comes first.
    QCOMPARE(apps.at(0).matchKeys, (QStringList{"wechat", "tencentwechat"}));
    QCOMPARE(apps.at(0).excludePaths, (QStringList{"C:\\a\\keep", "C:\\b"}));
    QCOMPARE(apps.at(0).rules.at(0).include, (QStringList{"log", "x"}));
    QCOMPARE(apps.at(0).rules.at(0).exclude, QStringList{"Keep"});
    // The id "same" and name "Same" normalise to one key, which is listed once; the blank vendor
    // adds no key.
    QCOMPARE(apps.at(1).matchKeys, QStringList{"same"});
}

// ---- coercions ---------------------------------------------------------------

void TestCleanupRules::jsonFlag_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("def");
    // Rules these rows fix: a bool is taken as is. Text is trimmed and case-folded, so yes/true/1
    // are true and no/0 are false, while any other text, even empty, gives the default. A number
    // is false only at or near zero. null, a missing value, an object and an array all give the
    // default.
    QTest::addColumn<bool>("expected");
    QTest::newRow("bool true") << QJsonValue(true) << false << true;
    QTest::newRow("bool false") << QJsonValue(false) << true << false;
    QTest::newRow("Yes with blanks") << QJsonValue(" Yes ") << false << true;
    QTest::newRow("TRUE") << QJsonValue("TRUE") << false << true;
    QTest::newRow("text 1") << QJsonValue("1") << false << true;
    QTest::newRow("text No") << QJsonValue("No") << true << false;
    QTest::newRow("text 0") << QJsonValue(" 0") << true << false;
    QTest::newRow("maybe keeps default true") << QJsonValue("maybe") << true << true;
    QTest::newRow("maybe keeps default false") << QJsonValue("maybe") << false << false;
    QTest::newRow("empty text") << QJsonValue("") << true << true;
    // 1e-13 counts as zero and gives false, even though it is not exactly 0.
    QTest::newRow("tiny number") << QJsonValue(1e-13) << true << false;
    QTest::newRow("zero") << QJsonValue(0) << true << false;
    // Any non-zero number reads as true, negative ones included.
    QTest::newRow("negative") << QJsonValue(-0.5) << false << true;
    QTest::newRow("two") << QJsonValue(2) << false << true;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << true << true;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false << false;
    QTest::newRow("object") << QJsonValue(QJsonObject{{"a", true}}) << false << false;
    QTest::newRow("array") << QJsonValue(QJsonArray{true}) << true << true;
}

void TestCleanupRules::jsonFlag()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, def);
    QFETCH(bool, expected);
    QCOMPARE(::jsonFlag(value, def), expected);
}

void TestCleanupRules::jsonStringOrList()
{
    // Starts from a non-empty list to show the function appends and never clears what is already
    // there.
    QStringList list{"kept"};
    ::jsonStringOrList(QJsonValue(" a "), &list);
    ::jsonStringOrList(QJsonValue("  "), &list);
    ::jsonStringOrList(QJsonArray{" b ", 1, QJsonValue(), "", "a", QJsonArray{"c"}}, &list);
    ::jsonStringOrList(QJsonObject{{"x", "y"}}, &list);
    ::jsonStringOrList(QJsonValue(7), &list);
    ::jsonStringOrList(QJsonValue(QJsonValue::Undefined), &list);
    // Strings are trimmed and blank ones skipped. Array elements that are not strings, or are
    // empty, are skipped, and nested arrays are not entered. Objects, numbers and undefined add
    // nothing. Repeats are kept, which is why "a" appears twice.
    QCOMPARE(list, (QStringList{"kept", "a", "b", "a"}));
    ::jsonStringOrList(QJsonValue("x"), nullptr);   // no list: nothing happens
}

// ---- text helpers ------------------------------------------------------------

void TestCleanupRules::normalizeFsPath_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    // The whole string is trimmed, then one pair of quotes is stripped only when both ends have
    // one. Backslashes become slashes, "." and ".." are resolved, and the trailing slash is
    // removed. Example: "  \"C:\\Users\\a\\..\\b\\\"  " becomes C:/Users/b.
    QTest::newRow("quoted with blanks and dotdot") << "  \"C:\\Users\\a\\..\\b\\\"  " << "C:/Users/b";
    QTest::newRow("one quote") << "\"" << "\"";
    QTest::newRow("two quotes") << "\"\"" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blank") << "   " << "";
    // The blanks inside the quotes stay, because trimming happens only before the quotes are taken
    // off.
    QTest::newRow("no second trim") << "\" C:\\x \"" << " C:/x ";
    QTest::newRow("drive root") << "C:\\" << "C:/";
    QTest::newRow("doubled separators and dot") << "C:\\\\Windows\\.\\Temp\\\\" << "C:/Windows/Temp";
    // ".." above a drive root is dropped, not kept, so the result never leaves the drive.
    QTest::newRow("dotdot above root") << "C:\\..\\Windows" << "C:/Windows";
    QTest::newRow("case kept") << "c:\\PROGRAM files\\App" << "c:/PROGRAM files/App";
    QTest::newRow("host path") << "/srv/m/C/a/../b/" << "/srv/m/C/b";
    // The leading double separator of a share path is kept, while doubled separators elsewhere are
    // collapsed.
    QTest::newRow("unc") << "\\\\server\\share\\x" << "//server/share/x";
    QTest::newRow("relative") << "a\\b\\..\\c" << "a/c";
    QTest::newRow("quote only at start") << "\"C:\\x" << "\"C:/x";
}

void TestCleanupRules::normalizeFsPath()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(::normalizeFsPath(in), out);
}

void TestCleanupRules::iconLocationPath_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    // An icon location of the form "path,index": the text is cut at the first comma, unquoted and
    // trimmed, then normalised like normalizeFsPath.
    QTest::newRow("index") << "C:\\x\\app.exe,0" << "C:/x/app.exe";
    QTest::newRow("quoted, negative index") << "\"C:\\Program Files\\A\\a.exe\",-101" << "C:/Program Files/A/a.exe";
    QTest::newRow("blanks") << "  C:\\x\\a.dll  " << "C:/x/a.dll";
    // A comma at position 0 does not cut, so ",0" comes back unchanged.
    QTest::newRow("leading comma kept") << ",0" << ",0";
    QTest::newRow("no index") << "\"C:\\x\\b.ico\"" << "C:/x/b.ico";
    // The cut is at the first comma, even one inside the path: C:\a,b\c.exe,1 gives C:/a.
    QTest::newRow("first comma cuts") << "C:\\a,b\\c.exe,1" << "C:/a";
    QTest::newRow("empty") << "" << "";
}

void TestCleanupRules::iconLocationPath()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(::iconLocationPath(in), out);
}

void TestCleanupRules::normalizeAppKey_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    // Keys are lower-cased, with blanks, dots and other symbols removed; letters of any script and
    // digits are kept.
    QTest::newRow("Google Chrome") << "Google Chrome" << "googlechrome";
    QTest::newRow("WeChat.exe") << "WeChat.exe" << "wechat";
    QTest::newRow("360 安全卫士") << "360 安全卫士" << "360安全卫士";
    QTest::newRow(".NET Framework") << ".NET Framework" << "netframework";
    QTest::newRow("Tencent.QQ.EXE") << "Tencent.QQ.EXE" << "tencentqq";
    // For a path, only the last part is used, and a final ".exe" is dropped whatever its case:
    // Bar.App.exe becomes barapp.
    QTest::newRow("exe path") << "C:\\Program Files\\Foo\\Bar.App.exe" << "barapp";
    QTest::newRow("exe with slash") << " D:/x/Setup.Exe " << "setup";
    // Text with no letters or digits gives an empty key.
    QTest::newRow("punctuation only") << "-- !! ." << "";
    QTest::newRow("symbols and blanks") << "  Foo-Bar_2 (x64)® " << "foobar2x64";
    QTest::newRow("empty") << "" << "";
}

void TestCleanupRules::normalizeAppKey()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(::normalizeAppKey(in), out);
}

void TestCleanupRules::appMatchKeys_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("keys");
    // The list holds the normalised id, then the normalised name if it differs and is not empty,
    // then alias keys picked from the text. An empty id or name adds nothing, and both empty gives
    // no keys.
    QTest::newRow("tencent video") << "tencent_video" << "腾讯视频" << QStringList{"tencentvideo", "腾讯视频", "qqlive"};
    QTest::newRow("chrome") << "chrome" << "Chrome" << QStringList{"chrome", "googlechrome"};
    QTest::newRow("edge") << "edge" << "Edge 浏览器" << QStringList{"edge", "edge浏览器", "microsoftedge"};
    QTest::newRow("wechat by text") << "wx" << "微信" << QStringList{"wx", "微信", "tencentwechat"};
    QTest::newRow("wecom") << "" << "企业微信" << QStringList{"企业微信", "tencentwechat", "tencentwecom", "wecom"};
    // The alias for the two-letter name is added only when the name is written in upper case, so
    // the lower-case name gets none.
    QTest::newRow("QQ is case-sensitive") << "qq" << "qq music" << QStringList{"qq", "qqmusic"};
    QTest::newRow("QQ") << "" << "QQ" << QStringList{"qq", "tencentqq"};
    QTest::newRow("WPS") << "wps" << "WPS" << QStringList{"wps", "kingsoftwps", "wpsoffice"};
    QTest::newRow("360") << "qihu_360" << "360 安全卫士" << QStringList{"qihu360", "360安全卫士", "360security"};
    // The short alias is added for the longer two-word name, but not when the name is already just
    // that short word.
    QTest::newRow("Office") << "" << "Microsoft Office" << QStringList{"microsoftoffice", "office"};
    QTest::newRow("office lower case") << "" << "office" << QStringList{"office"};
    QTest::newRow("nothing") << "" << "" << QStringList();
}

void TestCleanupRules::appMatchKeys()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(QStringList, keys);
    QCOMPARE(::appMatchKeys(id, name), keys);
}

void TestCleanupRules::isPathUnderAny_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("roots");
    QTest::addColumn<bool>("under");
    // Both sides are normalised, then compared ignoring case and on whole segments. A path equal
    // to a root counts as under it.
    QTest::newRow("below, other case") << "C:\\Windows\\Temp\\a" << QStringList{"c:/windows"} << true;
    QTest::newRow("equal") << "\"C:\\Windows\\\"" << QStringList{"C:\\WINDOWS"} << true;
    // Windows2 shares only a name prefix with Windows, so it is not inside it.
    QTest::newRow("name prefix is not a folder") << "C:/Windows2/x" << QStringList{"C:/Windows"} << false;
    QTest::newRow("second root") << "C:/b/c" << QStringList{"C:/a", "C:/b"} << true;
    // Blank roots are ignored rather than treated as a root that matches every path.
    QTest::newRow("empty root ignored") << "C:/a" << QStringList{"", "  "} << false;
    QTest::newRow("no roots") << "C:/a" << QStringList() << false;
    QTest::newRow("drive root") << "C:/a/b" << QStringList{"C:\\"} << true;
    QTest::newRow("dotdot resolved") << "C:/a/../b/x" << QStringList{"C:/b"} << true;
    QTest::newRow("host paths") << "/m/C/Users/x" << QStringList{"/m/c/users"} << true;
}

void TestCleanupRules::isPathUnderAny()
{
    QFETCH(QString, path);
    QFETCH(QStringList, roots);
    QFETCH(bool, under);
    QCOMPARE(::isPathUnderAny(path, roots), under);
}

void TestCleanupRules::pathContainsAny()
{
    // Needles are trimmed and matched as substrings ignoring case; the second needle matches the
    // path's segment.
    QVERIFY(::pathContainsAny("C:/Windows/assembly/NativeImages_v2.0.50727_32/x.dll",
                              {"nativeimages_v2.0.50727_64", " NativeImages_v2.0.50727_32 "}));
    // Blank needles never match, so they cannot make every path count as excluded.
    QVERIFY(!::pathContainsAny("C:/a/b", {"", "  ", "z"}));
    QVERIFY(!::pathContainsAny("C:\\a\\b", {"a/b"}));   // the path is not normalised
    QVERIFY(!::pathContainsAny("C:/a", {}));
}

// ---- machine-dependent helpers ----------------------------------------------

void TestCleanupRules::expandRulePath()
{
    {
        // The tweak edits the machine description before TestMachine builds the environment, so
        // these variables are set for every expansion in this block.
        ktest::TestMachineOptions opt;
        opt.tweak = [](kplat::MachineDescription& d) {
            d.env.insert(QStringLiteral("ProgramFiles(x86)"), QStringLiteral("C:\\Program Files (x86)"));
            d.env.insert(QStringLiteral("TEMP"), QStringLiteral("C:\\Temp\\T"));
        };
        ktest::TestMachine tm(opt);
        QVERIFY(tm.isValid());
        // Variable names match whatever their case. The user folders come out under the test user,
        // with backslashes turned into slashes.
        QCOMPARE(::expandRulePath("%localappdata%\\Foo"), QStringLiteral("C:/Users/tester/AppData/Local/Foo"));
        QCOMPARE(::expandRulePath("%USERPROFILE%\\Downloads"), QStringLiteral("C:/Users/tester/Downloads"));
        // ".." is resolved after expansion: Roaming\x\.. leaves Roaming, giving .../Roaming/y.
        QCOMPARE(::expandRulePath("%AppData%\\x\\..\\y"), QStringLiteral("C:/Users/tester/AppData/Roaming/y"));
        QCOMPARE(::expandRulePath("%TEMP%"), QStringLiteral("C:/Temp/T"));
        QCOMPARE(::expandRulePath("%PROGRAMFILES%\\A"), QStringLiteral("C:/Program Files/A"));
        QCOMPARE(::expandRulePath("%ProgramFiles(x86)%\\A"), QStringLiteral("C:/Program Files (x86)/A"));
        // The braced {USERNAME} form is replaced too, and it works on other drives.
        QCOMPARE(::expandRulePath("D:\\{USERNAME}\\cache"), QStringLiteral("D:/tester/cache"));
        QCOMPARE(::expandRulePath("%WINDIR%\\x"), QStringLiteral("%WINDIR%/x"));   // not a catalogue variable
        // Blank input gives an empty string, not a drive or a root.
        QCOMPARE(::expandRulePath("  "), QString());
    }
    {
        ktest::TestMachineOptions opt;
        opt.tweak = [](kplat::MachineDescription& d) { d.unsetEnv << QStringLiteral("LOCALAPPDATA"); };
        ktest::TestMachine tm(opt);
        QVERIFY(tm.isValid());
        // With LOCALAPPDATA unset, the variable expands to nothing, leaving "/Microsoft" rooted on
        // no drive. expandPathPatternNeverLeavesTheMachine relies on this.
        QCOMPARE(::expandRulePath("%LOCALAPPDATA%\\Microsoft"), QStringLiteral("/Microsoft"));
    }
}

void TestCleanupRules::expandPathPattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");   // Windows form, mapped to host paths by the test
    // Existing files and folders come back as themselves, and a missing one gives nothing.
    QTest::newRow("existing folder") << "C:\\Data\\AppOne" << QStringList{"C:\\Data\\AppOne"};
    QTest::newRow("existing file") << "C:\\Data\\AppOne\\Cache\\a.bin" << QStringList{"C:\\Data\\AppOne\\Cache\\a.bin"};
    QTest::newRow("missing") << "C:\\Data\\AppOne\\Nope" << QStringList();
    // Segments are matched ignoring case, and the result uses the spelling found on disk.
    QTest::newRow("letter case as on disk") << "c:\\DATA\\appone\\CACHE" << QStringList{"C:\\Data\\AppOne\\Cache"};
    // "*" matches any folder name, dot-folders included, and the results come back in name order.
    QTest::newRow("wildcard folders in name order") << "C:\\Data\\*\\Cache"
        << QStringList{"C:\\Data\\.hidden\\Cache", "C:\\Data\\AppOne\\Cache", "C:\\Data\\appTwo\\Cache"};
    QTest::newRow("wildcard ignores case") << "C:\\Data\\APP*" << QStringList{"C:\\Data\\AppOne", "C:\\Data\\appTwo"};
    QTest::newRow("question mark") << "C:\\Data\\App???" << QStringList{"C:\\Data\\AppOne", "C:\\Data\\appTwo"};
    // A wildcard in the last segment matches folders only, so file patterns such as *.bin and
    // *.log give nothing.
    QTest::newRow("wildcard last segment matches folders only") << "C:\\Data\\AppOne\\Cache\\*.bin" << QStringList();
    QTest::newRow("log files are not matched") << "C:\\Windows\\Logs\\*.log" << QStringList();
    // Both Temp and temp exist on the host. An exact spelling wins; otherwise the first case
    // variant in name order is used.
    QTest::newRow("exact spelling first") << "C:\\Data\\twins\\temp" << QStringList{"C:\\Data\\twins\\temp"};
    QTest::newRow("case variant in name order") << "C:\\Data\\twins\\TEMP" << QStringList{"C:\\Data\\twins\\Temp"};
    QTest::newRow("variable") << "%LOCALAPPDATA%\\Tencent\\QQLive\\Log"
        << QStringList{"C:\\Users\\tester\\AppData\\Local\\Tencent\\QQLive\\Log"};
    QTest::newRow("other drive") << "D:\\Cache" << QStringList{"D:\\Cache"};
    // Drives the test machine does not provide, and text with no drive, give nothing.
    QTest::newRow("unknown drive") << "Q:\\Cache" << QStringList();
    QTest::newRow("relative text") << "Data\\AppOne" << QStringList();
    // A bare drive letter gives that drive's root.
    QTest::newRow("drive only") << "C:" << QStringList{"C:\\"};
    // "[" and "]" are literal characters, not a character class; only * and ? are wildcards.
    QTest::newRow("brackets are plain characters") << "C:\\Data\\[x]*" << QStringList{"C:\\Data\\[x]y"};
    QTest::newRow("empty") << "" << QStringList();
}

void TestCleanupRules::expandPathPattern()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
    ktest::TestMachine tm;
    QVERIFY(tm.isValid());
    // Writing these files also creates every folder on their paths, which sets up the tree the
    // rows look for.
    for (const char* f : {"C:\\Data\\AppOne\\Cache\\a.bin", "C:\\Data\\appTwo\\Cache\\b.bin",
                          "C:\\Data\\.hidden\\Cache\\c.bin", "C:\\Data\\Other\\x.bin", "C:\\Windows\\Logs\\a.log",
                          "C:\\Data\\twins\\Temp\\1", "C:\\Data\\twins\\temp\\2", "C:\\Data\\[x]y\\f",
                          "C:\\Users\\tester\\AppData\\Local\\Tencent\\QQLive\\Log\\l.txt", "D:\\Cache\\d.bin"})
        QVERIFY(tm.writeFile(QString::fromLatin1(f), "x"));
    QStringList hostExpected;
    for (const QString& e : expected)
        hostExpected << kplat::cleanWindowsPath(tm.path(e));
    QCOMPARE(::expandPathPattern(pattern), hostExpected);

    // A host path given back (as the scan joins a found folder with a rule's
    // relative part) is matched the same way.
    if (!hostExpected.isEmpty() && pattern.startsWith(QLatin1String("C:\\Data\\AppOne"))) {
        const QString host = hostExpected.first();
        QCOMPARE(::expandPathPattern(host), QStringList{host});
        // The whole host path is lower-cased, then the drive root is put back in its real case, so
        // only the part inside the drive differs in case and it must still resolve to the on-disk
        // spelling.
        QCOMPARE(::expandPathPattern(host.toLower().replace(tm.driveRoot('C').toLower(), tm.driveRoot('C'))),
                 QStringList{host});
    }
}

void TestCleanupRules::expandPathPatternNeverLeavesTheMachine()
{
    ktest::TestMachineOptions opt;
    opt.tweak = [](kplat::MachineDescription& d) { d.unsetEnv << QStringLiteral("LOCALAPPDATA"); };
    ktest::TestMachine tm(opt);
    QVERIFY(tm.isValid());
    // With the variable unset the pattern is rooted on no drive; the host's
    // own folders must not be looked at.
    QVERIFY(QFileInfo(QStringLiteral("/tmp")).isDir());
    QVERIFY(::expandPathPattern("%LOCALAPPDATA%\\..\\tmp").isEmpty());
    QVERIFY(::expandPathPattern("%LOCALAPPDATA%\\tmp").isEmpty());
    QVERIFY(::expandPathPattern("/tmp").isEmpty());
    QVERIFY(::expandPathPattern("\\\\server\\share").isEmpty());
    // Dotdot segments cannot climb out of a drive either.
    QVERIFY(tm.writeFile("C:\\inside.txt", "x"));
    // Extra ".." segments at the drive root are clamped, so the file is still found inside drive
    // C.
    QCOMPARE(::expandPathPattern("C:\\..\\..\\inside.txt"),
             QStringList{kplat::cleanWindowsPath(tm.path("C:\\inside.txt"))});
}

void TestCleanupRules::expandPathPatternSkipsLinks()
{
    ktest::TestMachine tm;
    QVERIFY(tm.isValid());
    QVERIFY(tm.writeFile("C:\\Real\\Cache\\a.bin", "x"));
    QVERIFY(tm.writeFile("C:\\Base\\Own\\Cache\\b.bin", "x"));
    // Creates a symbolic link to a folder, and on the next line one to a file, inside the tree
    // that will be searched.
    QVERIFY(QFile::link(tm.path("C:\\Real"), tm.path("C:\\Base\\Linked")));
    QVERIFY(QFile::link(tm.path("C:\\Real\\Cache\\a.bin"), tm.path("C:\\Base\\Own\\file-link.bin")));
    // The wildcard lists only the real folder and does not go through the linked one, even though
    // the link's target holds a Cache folder.
    QCOMPARE(::expandPathPattern("C:\\Base\\*\\Cache"), QStringList{kplat::cleanWindowsPath(tm.path("C:\\Base\\Own\\Cache"))});
    QVERIFY(::expandPathPattern("C:\\Base\\Linked\\Cache").isEmpty());
    // A link is not matched by its exact name or by a case variant, and a linked file is not
    // returned either.
    QVERIFY(::expandPathPattern("C:\\Base\\linked").isEmpty());
    QVERIFY(::expandPathPattern("C:\\Base\\Own\\file-link.bin").isEmpty());
}

void TestCleanupRules::resolveIconResource_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("expected");
    // Icons named with an "image\\" prefix are looked up under ":/images/". The dpi picks the
    // plain, @2x or @3x variant: 96 gives plain, 120 to 192 give @2x, and 288 gives @3x.
    QTest::newRow("96 dpi: plain") << 96 << "image\\tst_probe.png" << ":/images/tst_probe.png";
    QTest::newRow("120 dpi: 2x") << 120 << "image\\tst_probe.png" << ":/images/tst_probe@2x.png";
    QTest::newRow("144 dpi: 2x") << 144 << "image\\tst_probe.png" << ":/images/tst_probe@2x.png";
    QTest::newRow("192 dpi: still 2x") << 192 << "image\\tst_probe.png" << ":/images/tst_probe@2x.png";
    QTest::newRow("288 dpi: 3x") << 288 << "image\\tst_probe.png" << ":/images/tst_probe@3x.png";
    // When the chosen variant resource does not exist, the plain name is used.
    QTest::newRow("variant missing") << 144 << "image\\tst_only1x.png" << ":/images/tst_only1x.png";
    // An existing variant tag in the name is replaced by the one the dpi selects.
    QTest::newRow("variant tag replaced") << 144 << "image\\tst_probe@3x.png" << ":/images/tst_probe@2x.png";
    // Folder parts are dropped, leaving just the file name, and the suffix is lower-cased before
    // the variant is chosen.
    QTest::newRow("suffix lower-cased") << 144 << "C:\\pics\\tst_probe.PNG" << ":/images/tst_probe@2x.png";
    // An "images/" relative path just gets ":/" in front, with no variant and its case kept.
    QTest::newRow("images/ prefix, no variant") << 144 << "images/tst_probe.png" << ":/images/tst_probe.png";
    QTest::newRow("Images/ prefix keeps its case") << 144 << "Images/a.png" << ":/Images/a.png";
    // Paths already in the resource system, SVG files and names without a suffix are not given a
    // variant.
    QTest::newRow("resource path unchanged") << 288 << ":/x/tst_probe.png" << ":/x/tst_probe.png";
    QTest::newRow("svg never varies") << 288 << "image\\tst_probe.svg" << ":/images/tst_probe.svg";
    QTest::newRow("no suffix") << 288 << "image\\tst_probe" << ":/images/tst_probe";
    QTest::newRow("blank") << 144 << "  " << "";
}

void TestCleanupRules::resolveIconResource()
{
    QFETCH(int, dpi);
    QFETCH(QString, icon);
    QFETCH(QString, expected);
    ktest::TestMachineOptions opt;
    // The lambda captures the row's dpi by value, so the machine description gets that row's
    // screen dpi.
    opt.tweak = [dpi](kplat::MachineDescription& d) { d.screenDpi = dpi; };
    ktest::TestMachine tm(opt);
    QVERIFY(tm.isValid());
    // Confirms the @3x probe resource is built into the test, so the 288 dpi row tests variant
    // choice rather than falling back to the plain name.
    QVERIFY(QFile::exists(QStringLiteral(":/images/tst_probe@3x.png")));
    QCOMPARE(::resolveIconResource(icon), expected);
}

// Creates a main with a QCoreApplication and no GUI. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCleanupRules)
#include "tst_cleanuprules.moc"

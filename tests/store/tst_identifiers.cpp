/*
 * Tests how CDataManager stores the install and session identifiers and the tips table in the
 * clean database. Each test gets a newly made test machine in init and drops it in cleanup, so the
 * database file starts absent every time. Writes go through the CDataManager singleton, and the
 * results are read back directly with Inspect to check the rows and the table layout.
 */
#include "storetest.h"

#include "store/identifiers.h"

#include <QtTest>

using namespace storetest;

class TestIdentifiers : public QObject {
    Q_OBJECT
private slots:
    // Every test starts with no database file and no rows, because nothing from an earlier test's
    // machine survives.
    void init() { m_machine = freshMachine(); }
    void cleanup() { m_machine.reset(); }

    void noIdentifierBeforeTheFirstSave();
    void saveKeepsOneTrimmedRow_data();
    void saveKeepsOneTrimmedRow();
    void newestInstallIdWins();
    void tipsReplaceTheTable();
    void olderTipsTableGetsNid_data();
    void olderTipsTableGetsNid();

private:
    std::unique_ptr<ktest::TestMachine> m_machine;
};

void TestIdentifiers::noIdentifierBeforeTheFirstSave()
{
    QVERIFY(!QFileInfo::exists(cleanDbPath()));
    // Reading the identifier with no database must return empty and must not create the file, so
    // its absence is checked both before and after the read.
    QVERIFY(CDataManager::instance()->installId().isEmpty());
    QVERIFY(!QFileInfo::exists(cleanDbPath()));
}

void TestIdentifiers::saveKeepsOneTrimmedRow_data()
{
    QTest::addColumn<QString>("table");
    QTest::newRow("install") << "install";
    QTest::newRow("session") << "session";
}

void TestIdentifiers::saveKeepsOneTrimmedRow()
{
    QFETCH(QString, table);
    CDataManager* dm = CDataManager::instance();
    // One body covers both tables: the data row picks saveInstallId or saveSessionId.
    auto save = [&](const QString& id) {
        return table == QLatin1String("install") ? dm->saveInstallId(id) : dm->saveSessionId(id);
    };
    const QString column = table == QLatin1String("install") ? QStringLiteral("installid") : QStringLiteral("sessionid");

    // The padded first identifier is accepted and then replaced by the second one, so only the
    // second one survives.
    QVERIFY(save(QStringLiteral("  first-id \t")));
    QVERIFY(save(QStringLiteral("second-id")));
    // A blank identifier is refused and changes nothing.
    QVERIFY(!save(QStringLiteral("   ")));
    QVERIFY(!save(QString()));

    Inspect in;
    const QList<QVariantList> rows = in.rows(QStringLiteral("SELECT %1, time FROM %2").arg(column, table));
    // Two accepted saves and two refused blanks leave exactly one row, because each save replaces
    // the previous row instead of adding one.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0].toString(), QStringLiteral("second-id"));
    // The time is stored as local ISO text with whole seconds and no zone, and it must lie within
    // an hour of now.
    const QDateTime saved = QDateTime::fromString(rows[0][1].toString(), Qt::ISODate);
    QVERIFY(saved.isValid());
    QVERIFY(qAbs(saved.secsTo(QDateTime::currentDateTime())) < 3600);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"))
                .match(rows[0][1].toString()).hasMatch());
    if (table == QLatin1String("install")) {
        // Surrounding spaces are trimmed on save, so installId returns the bare value.
        QVERIFY(save(QStringLiteral("  ins_1700000000000  ")));
        QCOMPARE(dm->installId(), QStringLiteral("ins_1700000000000"));
    }
}

void TestIdentifiers::newestInstallIdWins()
{
    CDataManager* dm = CDataManager::instance();
    QVERIFY(dm->saveInstallId(QStringLiteral("x")));
    {
        Inspect in;
        // Rows are written directly, untrimmed and out of time order, to see how installId picks
        // among several rows.
        QVERIFY(in.exec(QStringLiteral("DELETE FROM install")));
        QVERIFY(in.exec(QStringLiteral("INSERT INTO install VALUES (' newer ', '2024-05-02T08:00:00')")));
        QVERIFY(in.exec(QStringLiteral("INSERT INTO install VALUES ('older', '2024-05-01T09:00:00')")));
    }
    // The row with the later time wins even though it was inserted first, and its value comes back
    // trimmed.
    QCOMPARE(dm->installId(), QStringLiteral("newer"));
}

void TestIdentifiers::tipsReplaceTheTable()
{
    CDataManager* dm = CDataManager::instance();
    QVERIFY(dm->saveTips({TipItem{QStringLiteral("old"), QStringLiteral("x"), 1}}, 10));
    const QList<TipItem> tips = {TipItem{QStringLiteral("清理C盘"), QStringLiteral("释放空间"), 1},
                                 TipItem{QStringLiteral("加速"), QString(), 7},
                                 TipItem{QStringLiteral("卸载"), QStringLiteral("d"), 9}};
    // This second save replaces the earlier single tip entirely, and the interval given here
    // applies to every row.
    QVERIFY(dm->saveTips(tips, 30));
    {
        Inspect in;
        const QList<QVariantList> rows =
            in.rows(QStringLiteral("SELECT strtitle, strdesc, nid, ntipInterval FROM tips ORDER BY id"));
        // Rows keep the list's order by id, an empty description stays empty, and each row carries
        // the shared interval 30.
        QCOMPARE(rows, (QList<QVariantList>{{QStringLiteral("清理C盘"), QStringLiteral("释放空间"), 1, 30},
                                            {QStringLiteral("加速"), QString(), 7, 30},
                                            {QStringLiteral("卸载"), QStringLiteral("d"), 9, 30}}));
    }
    // An empty list is accepted and leaves the table empty.
    QVERIFY(dm->saveTips({}, 30));
    Inspect in;
    QCOMPARE(in.count(QStringLiteral("tips")), 0);
}

void TestIdentifiers::olderTipsTableGetsNid_data()
{
    QTest::addColumn<QString>("create");
    QTest::addColumn<int>("columns");
    // An older layout without nid: saving adds the column, which gives 5 columns.
    QTest::newRow("without nid") << "CREATE TABLE tips (id INTEGER PRIMARY KEY AUTOINCREMENT,strtitle TEXT NOT NULL DEFAULT '',"
                                    "strdesc TEXT NOT NULL DEFAULT '',ntipInterval INTEGER NOT NULL DEFAULT 60)"
                                 << 5;
    // nid already exists in capitals; column names match regardless of case, so no second column
    // is added and the count stays 5.
    QTest::newRow("NID in capitals") << "CREATE TABLE tips (id INTEGER PRIMARY KEY AUTOINCREMENT,strtitle TEXT NOT NULL DEFAULT '',"
                                        "strdesc TEXT NOT NULL DEFAULT '',NID INTEGER NOT NULL DEFAULT 0,"
                                        "ntipInterval INTEGER NOT NULL DEFAULT 60)"
                                     << 5;
}

void TestIdentifiers::olderTipsTableGetsNid()
{
    QFETCH(QString, create);
    QFETCH(int, columns);
    {
        Inspect in;
        // The older table is created before CDataManager first opens the file, so its own setup
        // meets that layout.
        QVERIFY(in.exec(create));
    }
    QVERIFY(CDataManager::instance()->saveTips({TipItem{QStringLiteral("t"), QStringLiteral("d"), 4}}, 15));
    Inspect in;
    QCOMPARE(in.rows(QStringLiteral("PRAGMA table_info(tips)")).size(), columns);
    QCOMPARE(in.value(QStringLiteral("SELECT nid FROM tips")).toInt(), 4);
}

QTEST_MAIN(TestIdentifiers)
#include "tst_identifiers.moc"

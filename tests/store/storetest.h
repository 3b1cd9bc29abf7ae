#pragma once
// Helpers of the store tests: a temporary machine whose program folder holds
// the Data folder, a connection of the test's own to look into clean.db, and
// the data manager brought back to its start-up state.

#include "store/cleandb.h"
#include "store/datamanager.h"
#include "tests/support/testmachine.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>

namespace storetest {

// A connection of the test itself, separate from the store's own, removed
// when it goes out of scope.
class Inspect {
public:
    explicit Inspect(const QString& path = cleanDbPath())
        : m_name(QStringLiteral("inspect_%1").arg(++counter()))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~Inspect()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    bool exec(const QString& sql) const
    {
        QSqlQuery q(db());
        return q.exec(sql);
    }
    // First column of the first row; an invalid QVariant when there is none.
    QVariant value(const QString& sql) const
    {
        QSqlQuery q(db());
        if (q.exec(sql) && q.next())
            return q.value(0);
        return QVariant();
    }
    // All rows, each as its columns.
    QList<QVariantList> rows(const QString& sql) const
    {
        QList<QVariantList> out;
        QSqlQuery q(db());
        if (!q.exec(sql))
            return out;
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i);
            out << row;
        }
        return out;
    }
    int count(const QString& table) const
    {
        return value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt();
    }
    QString schema(const QString& table) const
    {
        return value(QStringLiteral("SELECT sql FROM sqlite_master WHERE type='table' AND name='%1'").arg(table))
            .toString();
    }

private:
    static int& counter()
    {
        static int n = 0;
        return n;
    }
    QString m_name;
};

// Each test starts from a fresh machine and a data manager without held
// results; what the writer still has queued lands before the switch.
inline std::unique_ptr<ktest::TestMachine> freshMachine()
{
    CDataManager::instance()->forgetHeldResults();
    auto tm = std::make_unique<ktest::TestMachine>();
    CDataManager::instance()->forgetHeldResults();
    return tm;
}

// Makes clean.db unreadable: an operation that looks at it now fails.
inline bool breakCleanDb()
{
    QFile f(cleanDbPath());
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray(4096, 'x')) == 4096;
}

// One large-file group of n files of one byte each.
inline QList<FileMoveGroup> manyLargeFiles(int n)
{
    QList<FileMoveGroup> groups{FileMoveGroup()};
    groups[0].category = QStringLiteral("下载目录");
    for (int i = 0; i < n; ++i)
        groups[0].files << FileItem{QStringLiteral("f"), QStringLiteral("/c/big/f%1").arg(i), 1, {}, false};
    return groups;
}

inline QDateTime secondsAgo(qint64 s)
{
    // Stored times carry whole seconds.
    QDateTime t = QDateTime::currentDateTime().addSecs(-s);
    return t.addMSecs(-t.time().msec());
}

} // namespace storetest

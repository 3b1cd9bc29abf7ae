// The confirm, progress and done dialogs of the cleaners: the ring's figures,
// the dialog closing itself after the task, the user closing it first (the
// task keeps its own state and reports later), and the done dialog's text.

#include "kit/ui/cleandialogs.h"
#include "resources/resources.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Calls handler once for the next modal window that shows up.
void onNextModal(std::function<void(QWidget*)> handler)
{
    // The timer has no parent and polls every 5 ms, because the modal window appears only after
    // the function under test has entered its own event loop. It is stopped before the handler
    // runs, so a handler that opens its own event loop cannot fire it again. It is freed with
    // deleteLater, because it cannot be deleted inside its own timeout.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, handler] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            handler(w);
        }
    });
    timer->start();
}

QPushButton* buttonWithText(QWidget* w, const QString& text)
{
    // Returns the first button whose text matches exactly, or null if there is none.
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

class TestCleanDialogs : public QObject {
    Q_OBJECT
private slots:
    // Registers the resources before any dialog loads its images.
    void initTestCase() { kestruneInitResources(); }
    void ringFigures_data();
    void ringFigures();
    void dialogClosesItselfAfterTheTask();
    void closingFirstLeavesTheTaskItsOwnState();
    void quickTaskShowsNothingWhenAllowed();
    void workMustBeSeenThrough();
    void doneDialogText();
    void yesNoDefaultsToNo();
};

void TestCleanDialogs::ringFigures_data()
{
    QTest::addColumn<qint64>("reported");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("percent");
    QTest::newRow("nothing reported") << qint64(0) << qint64(1000) << 0;
    QTest::newRow("half") << qint64(500) << qint64(1000) << 50;
    // The percentage is capped at 99 while the task runs: more than the total, exactly the total,
    // and a total of one all show 99, so 100 appears only once the task has ended.
    QTest::newRow("more than the total") << qint64(5000) << qint64(1000) << 99;
    QTest::newRow("all of it, still running") << qint64(1000) << qint64(1000) << 99;
    QTest::newRow("total of one") << qint64(1) << qint64(1) << 99;
    // A total of zero gives 0 rather than a division by zero.
    QTest::newRow("no total") << qint64(10) << qint64(0) << 0;
    // 3·2^40 of 4·2^40 must give 75, so the arithmetic must keep counts well beyond 32 bits.
    QTest::newRow("large counts") << qint64(3) * (qint64(1) << 40) << qint64(4) * (qint64(1) << 40) << 75;
}

void TestCleanDialogs::ringFigures()
{
    QFETCH(qint64, reported);
    QFETCH(qint64, total);
    QFETCH(int, percent);
    QCOMPARE(cleanProgressPercent(reported, total), percent);
}

void TestCleanDialogs::dialogClosesItselfAfterTheTask()
{
    // Runs with both task results, so the dialog must close itself and return the task's result
    // whether it succeeded or failed.
    for (bool success : {true, false}) {
        QWidget host;
        host.resize(900, 600);
        host.show();
        QStringList percents;
        // The poll timer is parented to the dialog, so it dies with the dialog. It records each
        // label text only when it changes, giving the sequence of figures shown.
        onNextModal([&](QWidget* w) {
            auto* label = w->findChild<QLabel*>(QStringLiteral("cleanProgressPercent"));
            QVERIFY(label);
            auto* poll = new QTimer(w);
            poll->setInterval(10);
            QObject::connect(poll, &QTimer::timeout, [label, &percents] {
                if (percents.isEmpty() || percents.last() != label->text())
                    percents << label->text();
            });
            poll->start();
        });
        // A task that ends at once still shows 100 % for a moment: the poll
        // runs only while the dialog is up, and it read 100 % last.
        const bool result = runCleanWithProgressDialog(&host, QStringLiteral("正在清理"), 100,
                                                       [success](const CleanProgressReporter& report) {
                                                           // Reports 40 of 100 and ends at once. The ring must
                                                           // still finish on "100%" and never pass through the
                                                           // capped "99%".
                                                           report(40);
                                                           return success;
                                                       });
        QCOMPARE(result, success);
        QVERIFY2(!percents.isEmpty() && percents.last() == QStringLiteral("100%"), qPrintable(percents.join(',')));
        QVERIFY(!percents.contains(QStringLiteral("99%")));
    }
}

void TestCleanDialogs::closingFirstLeavesTheTaskItsOwnState()
{
    QWidget host;
    host.resize(900, 600);
    host.show();
    // The task's flag and output are held by shared_ptr copies in its lambda, so they outlive
    // runCleanWithProgressDialog: the task keeps running after the call has returned.
    auto release = std::make_shared<std::atomic_bool>(false);
    auto written = std::make_shared<QStringList>();
    // Clicks × as soon as the dialog is up, closing it while the task is still blocked.
    onNextModal([](QWidget* w) { buttonWithText(w, QStringLiteral("×"))->click(); });
    int lateCalls = 0;
    bool lateResult = false;
    CleanRunOptions options;
    // Called when a task ends after its dialog was closed, with the task's result.
    options.finishedAfterClose = [&](bool ok) {
        ++lateCalls;
        lateResult = ok;
    };
    // Starts as true, so the test proves that the call sets it to false.
    bool ended = true;
    const bool result = runCleanWithProgressDialog(&host, QStringLiteral("正在清理"), 10,
                                                   [release, written](const CleanProgressReporter& report) {
                                                       while (!release->load())
                                                           std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                                       report(10);
                                                       written->append(QStringLiteral("done"));
                                                       return true;
                                                   },
                                                   options, &ended);
    // Closing early gives false and leaves ended false; no late report has come yet, because the
    // task is still waiting on release.
    QVERIFY(!result);
    QVERIFY(!ended);
    QCOMPARE(lateCalls, 0);
    // The task goes on after the call returned, writing only what it owns.
    release->store(true);
    // QTRY_COMPARE keeps the event loop running while it waits, which the late report needs in
    // order to arrive.
    QTRY_COMPARE(lateCalls, 1);
    QVERIFY(lateResult);
    QCOMPARE(*written, QStringList{QStringLiteral("done")});
}

void TestCleanDialogs::quickTaskShowsNothingWhenAllowed()
{
    QWidget host;
    host.show();
    bool shown = false;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] { shown = shown || QApplication::activeModalWidget(); });
    watch.start();
    CleanRunOptions options;
    // With showing deferred by 2000 ms, a task that ends at once must never put up a modal; the 1
    // ms watch would see one if it did.
    options.showAfterMs = 2000;
    bool ended = false;
    QVERIFY(runCleanWithProgressDialog(&host, QStringLiteral("x"), 1, [](const CleanProgressReporter&) { return true; },
                                       options, &ended));
    QVERIFY(ended);
    QVERIFY(!shown);
}

// A dialog that may not close early: its buttons, Escape and the window's
// close do nothing until the task ends; the ring keeps a pace of its own; a
// click right after the end still gives the task's result.
void TestCleanDialogs::workMustBeSeenThrough()
{
    QWidget host;
    host.resize(900, 600);
    host.show();
    auto release = std::make_shared<std::atomic_bool>(false);
    // Every ring text in the order shown.
    QStringList seen;
    bool stayed = false;
    onNextModal([&](QWidget* w) {
        // Tries every way of closing at once — both buttons, Escape and close() — and none may
        // take effect before the task ends.
        buttonWithText(w, QStringLiteral("×"))->click();
        buttonWithText(w, QStringLiteral("关闭"))->click();
        QTest::keyClick(w, Qt::Key_Escape);
        w->close();
        auto* poll = new QTimer(w);
        poll->setInterval(5);
        QObject::connect(poll, &QTimer::timeout, [&, w, poll] {
            const QString text = w->findChild<QLabel*>(QStringLiteral("cleanProgressPercent"))->text();
            if (seen.isEmpty() || seen.last() != text)
                seen << text;
            // Two paced steps while nothing was reported: the task may end.
            if (!release->load() && text == QLatin1String("18%")) {
                // Taken after all the close attempts and two paced steps, so a true value shows
                // the dialog stayed open.
                stayed = w->isVisible();
                release->store(true);
            }
            if (text == QLatin1String("100%")) {
                poll->stop();
                // Clicking the button after "100%" is the click right after the end; the call must
                // still return the task's true result.
                buttonWithText(w, QStringLiteral("关闭"))->click();
            }
        });
        poll->start();
    });
    CleanRunOptions options;
    options.closableBeforeEnd = false;
    // With a total of 1 and nothing reported, the ring moves only at this pace. At 9 points a
    // second it shows 0%, 9% and 18% before the task is released.
    options.pacePointsPerSecond = 9;
    options.buttonText = QStringLiteral("关闭");
    bool ended = false;
    QVERIFY(runCleanWithProgressDialog(&host, QStringLiteral("正在搬家中，请稍后"), 1,
                                       [release](const CleanProgressReporter&) {
                                           while (!release->load())
                                               std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                           return true;
                                       },
                                       options, &ended));
    QVERIFY(ended);
    QVERIFY(stayed);
    // 9 points a second up to 90 % while the task runs, then its end.
    QVERIFY2(seen.size() >= 3 && seen.last() == QLatin1String("100%"), qPrintable(seen.join(u' ')));
    // "9%" must be followed directly by "18%": the pace moves in whole steps of 9, with nothing in
    // between.
    QCOMPARE(seen.mid(seen.indexOf(QStringLiteral("9%")), 2), (QStringList{QStringLiteral("9%"), QStringLiteral("18%")}));
    for (const QString& text : seen.mid(0, seen.size() - 1)) {
        QVERIFY2(text.endsWith(u'%'), qPrintable(seen.join(u' ')));
        const int points = text.chopped(1).toInt();
        // Every figure before the end is a multiple of 9 no higher than 90, so the pace stops at
        // 90 while the task runs.
        QVERIFY2(points % 9 == 0 && points <= 90, qPrintable(seen.join(u' ')));
    }
}

void TestCleanDialogs::doneDialogText()
{
    QWidget host;
    host.resize(900, 600);
    host.show();
    QString text;
    onNextModal([&](QWidget* w) {
        text = w->findChild<QLabel*>(QStringLiteral("cleanDoneFreed"))->text();
        buttonWithText(w, QStringLiteral("关闭"))->click();
    });
    // 1536 bytes is 1536 / 1024 = 1.50 KB. Closing with 关闭 returns 1, and closing with × returns
    // 0, as the second call shows.
    QCOMPARE(showCleanDoneDialog(&host, 1536), 1);
    QCOMPARE(text, QStringLiteral("本次清理为您节约空间1.50KB"));
    onNextModal([&](QWidget* w) { buttonWithText(w, QStringLiteral("×"))->click(); });
    QCOMPARE(showCleanDoneDialog(&host, 0), 0);
}

void TestCleanDialogs::yesNoDefaultsToNo()
{
    onNextModal([](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        // No is the default button, so pressing Enter answers no. Clicking Yes must still make
        // askYesNo return true.
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        box->button(QMessageBox::Yes)->click();
    });
    QVERIFY(askYesNo(nullptr, QStringLiteral("重复文件"), QStringLiteral("是否确定要清理重复文件")));
    onNextModal([](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::No)->click(); });
    QVERIFY(!askYesNo(nullptr, QStringLiteral("重复文件"), QStringLiteral("是否确定要清理重复文件")));
}

QTEST_MAIN(TestCleanDialogs)
#include "tst_cleandialogs.moc"

// The heap's growth a step ahead: the small blocks that follow a step land
// on pages that are present already (counted as the calling thread's page
// faults, not timed), and what they hold is theirs, across many steps.

#include "platform/heapgrowth.h"

#include <QString>
#include <QtTest>

#include <cstring>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace kplat;

namespace {

long threadFaults()
{
    struct rusage u;
    ::getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt + u.ru_majflt;
}

// Runs f on a thread of its own (a heap of its own, as a worker has) and
// waits for its end.
template <class F>
void onFreshThread(F f)
{
    std::thread t(f);
    t.join();
}

} // namespace

class TestHeapGrowth : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void blocksAfterAStepLandOnPresentPages_data();
    void blocksAfterAStepLandOnPresentPages();
    void blocksKeepWhatTheyHoldAcrossSteps();

private:
    std::vector<std::vector<char*>> m_held;
};

void TestHeapGrowth::cleanupTestCase()
{
    for (const std::vector<char*>& blocks : m_held)
        for (char* b : blocks)
            std::free(b);
}

void TestHeapGrowth::blocksAfterAStepLandOnPresentPages_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::newRow("path-sized") << 200;
    QTest::newRow("record-sized") << 48;
    QTest::newRow("name-sized") << 64;
}

void TestHeapGrowth::blocksAfterAStepLandOnPresentPages()
{
    QFETCH(int, blockSize);
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer's allocator takes the place of the C library's heap, whose growth this measures");
#endif
    // Three quarters of a step, in small blocks written through: without the
    // step every fourth kilobyte or so is a fault of its own. Every block is
    // kept to the end of the test, so that each run takes memory that no
    // earlier run gave back; after the run with a step, the rest of the step
    // is taken as well.
    const qint64 bytes = HeapGrowth::stepBytes() * 3 / 4;
    const long pages = long(bytes / 4096);
    const auto fill = [&](bool withStep) {
        long faults = -1;
        onFreshThread([&] {
            HeapGrowth growth;
            // The list of blocks is written through before the count starts.
            std::vector<char*>& blocks = *m_held.emplace(m_held.end());
            blocks.resize(size_t(HeapGrowth::stepBytes() / blockSize) + 1);
            // As a builder that has made a step's worth already: the next
            // step is the largest.
            if (withStep)
                growth.made(HeapGrowth::stepBytes());
            size_t n = 0;
            const long before = threadFaults();
            for (qint64 done = 0; done < bytes; done += blockSize) {
                char* b = static_cast<char*>(std::malloc(size_t(blockSize)));
                std::memset(b, 0x5a, size_t(blockSize));
                blocks[n++] = b;
            }
            faults = threadFaults() - before;
            for (qint64 done = bytes; withStep && done < HeapGrowth::stepBytes(); done += blockSize)
                blocks[n++] = static_cast<char*>(std::malloc(size_t(blockSize)));
            blocks.resize(n);
        });
        return faults;
    };
    const long faultsWithout = fill(false);
    const long faultsWithStep = fill(true);
    // The same blocks without a step show that the count sees the faults.
    QVERIFY2(faultsWithout > pages / 2, qPrintable(QStringLiteral("%1 faults for %2 pages without a step")
                                                      .arg(faultsWithout).arg(pages)));
    QVERIFY2(faultsWithStep < pages / 8, qPrintable(QStringLiteral("%1 faults for %2 pages after a step")
                                                       .arg(faultsWithStep).arg(pages)));
}

void TestHeapGrowth::blocksKeepWhatTheyHoldAcrossSteps()
{
    // Many steps' worth of texts, each told to the growth as it is made:
    // every text still reads as written once all are made.
    const int count = int(HeapGrowth::stepBytes() * 5 / 160);
    const auto textOf = [](int i) {
        return QStringLiteral("/c/Users/tester/AppData/Local/Temp/folder%1/file%2.tmp").arg(i % 97).arg(i);
    };
    int firstChanged = -1;
    int made = 0;
    onFreshThread([&] {
        HeapGrowth growth;
        QList<QString> texts;
        for (int i = 0; i < count; ++i) {
            QString t = textOf(i);
            growth.made(64 + 2 * t.size());
            texts.append(t);
        }
        made = texts.size();
        for (int i = 0; i < count && firstChanged < 0; ++i) {
            if (texts.at(i) != textOf(i))
                firstChanged = i;
        }
    });
    QCOMPARE(made, count);
    QCOMPARE(firstChanged, -1);
}

QTEST_GUILESS_MAIN(TestHeapGrowth)
#include "tst_heapgrowth.moc"

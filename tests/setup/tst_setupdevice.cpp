/*
 * Checks how the setup code builds its per-machine device code and its Windows display name from a
 * test machine's environment and registry. The device text joins, with "|", the system drive's
 * volume serial, the processor name, and the board maker and product. computeDeviceCode is the MD5
 * hex of that text's UTF-8 bytes. deviceCode keeps the first non-empty code for the rest of the
 * process until resetDeviceCodeCache clears it. osDisplayName joins the product name with
 * major.minor.build.
 */
#include "setup/setupdevice.h"

#include "tests/support/opensslcipher.h"
#include "tests/support/testmachine.h"

#include <QtTest>


using namespace ksetup;
using kplat::RegValue;

namespace {

// Registry keys the tests fill: processor 0's name, the board's BIOS values, and the version
// values osDisplayName reads.
const QString kCpuKey = QStringLiteral("HKLM\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0");
const QString kBiosKey = QStringLiteral("HKLM\\HARDWARE\\DESCRIPTION\\System\\BIOS");
const QString kVersionKey = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");

} // namespace

// Lets RegValue serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(kplat::RegValue)

class TestSetupDevice : public QObject {
    Q_OBJECT
private slots:
    void hashedText_data();
    void hashedText();
    void nothingReadableGivesNoCode();
    void codeIsKeptForTheProcess();
    void osName_data();
    void osName();
};

void TestSetupDevice::hashedText_data()
{
    QTest::addColumn<QString>("systemDrive");   // "" leaves the machine's default
    QTest::addColumn<QString>("processorIdentifier");
    QTest::addColumn<RegValue>("cpu");
    QTest::addColumn<RegValue>("maker");
    QTest::addColumn<RegValue>("product");
    QTest::addColumn<QString>("text");

    // A default RegValue has type None, which hashedText takes as "write no value at all".
    const RegValue none;
    const RegValue cpu = RegValue::sz(QStringLiteral("Example CPU 3.0GHz"));
    const RegValue maker = RegValue::sz(QStringLiteral("ExampleBoard"));
    const RegValue product = RegValue::sz(QStringLiteral("X100"));
    // Drive C of the test machine has the serial 1a2b3c4d, drive D 5e6f7081.
    QTest::newRow("all parts") << "" << "" << cpu << maker << product
                               << "1a2b3c4d|Example CPU 3.0GHz|ExampleBoard|X100";
    QTest::newRow("leading spaces kept, trailing removed")
        << "" << "" << RegValue::sz(QStringLiteral("   Intel(R) Core(TM) i7  ")) << RegValue::sz(QStringLiteral(" ASUS  "))
        << RegValue::sz(QStringLiteral("PRIME\tB450 ")) << "1a2b3c4d|   Intel(R) Core(TM) i7| ASUS|PRIME\tB450";
    // An empty string counts as absent, and with both board values empty, both parts and their
    // separators go.
    QTest::newRow("both board values empty") << "" << "" << cpu << none << RegValue::sz(QString())
                                             << "1a2b3c4d|Example CPU 3.0GHz";
    // With only one board value empty, both separators stay: "||X100" here and "ExampleBoard|" in
    // the next row.
    QTest::newRow("maker empty") << "" << "" << cpu << none << product << "1a2b3c4d|Example CPU 3.0GHz||X100";
    QTest::newRow("product empty") << "" << "" << cpu << maker << none << "1a2b3c4d|Example CPU 3.0GHz|ExampleBoard|";
    // With no registry name, the PROCESSOR_IDENTIFIER variable is used as it is, blanks at both
    // ends included.
    QTest::newRow("no processor name: identifier untrimmed")
        << "" << " Intel64 Family 6 Model 158, GenuineIntel " << none << maker << product
        << "1a2b3c4d| Intel64 Family 6 Model 158, GenuineIntel |ExampleBoard|X100";
    // Only string types count as a name, so the DWORD CPU falls back to the variable and the
    // multi-string maker leaves its part empty.
    QTest::newRow("DWORD and multi-string count as empty")
        << "" << "Fallback CPU" << RegValue::dword(7) << RegValue::multiSz({QStringLiteral("A"), QStringLiteral("B")})
        << product << "1a2b3c4d|Fallback CPU||X100";
    QTest::newRow("expandable text read as it is") << "" << "" << RegValue::expandSz(QStringLiteral("%CPU% x"))
                                                   << none << none << "1a2b3c4d|%CPU% x";
    // The length 8 keeps the zero and "junk" in the value, and the text stops before them.
    QTest::newRow("text ends at its first zero") << "" << "" << RegValue::sz(QString::fromUtf8("CPU\0junk", 8))
                                                 << none << none << "1a2b3c4d|CPU";
    QTest::newRow("system drive D") << "D:" << "" << cpu << none << none << "5e6f7081|Example CPU 3.0GHz";
    QTest::newRow("system drive with its backslash") << "D:\\" << "" << cpu << none << none
                                                     << "5e6f7081|Example CPU 3.0GHz";
    // Drive Q has no volume, so its serial and the "|" after it are left out and the text starts
    // at the processor.
    QTest::newRow("system drive without a volume") << "Q:" << "" << cpu << maker << product
                                                   << "Example CPU 3.0GHz|ExampleBoard|X100";
    QTest::newRow("Chinese processor name") << "" << "" << RegValue::sz(QStringLiteral("处理器 甲")) << none << none
                                            << "1a2b3c4d|处理器 甲";
}

void TestSetupDevice::hashedText()
{
    QFETCH(QString, systemDrive);
    QFETCH(QString, processorIdentifier);
    QFETCH(RegValue, cpu);
    QFETCH(RegValue, maker);
    QFETCH(RegValue, product);
    QFETCH(QString, text);

    ktest::TestMachineOptions o;
    // Runs on the machine description before the machine is built. An empty column leaves that
    // variable at the machine's default.
    o.tweak = [&](kplat::MachineDescription& d) {
        if (!systemDrive.isEmpty())
            d.env.insert(QStringLiteral("SystemDrive"), systemDrive);
        if (!processorIdentifier.isEmpty())
            d.env.insert(QStringLiteral("PROCESSOR_IDENTIFIER"), processorIdentifier);
    };
    ktest::TestMachine tm(o);
    QVERIFY(tm.isValid());
    // None rows write nothing, so the value is absent rather than empty.
    if (cpu.type != kplat::RegType::None)
        QVERIFY(tm.setReg(kCpuKey, QStringLiteral("ProcessorNameString"), cpu));
    if (maker.type != kplat::RegType::None)
        QVERIFY(tm.setReg(kBiosKey, QStringLiteral("BaseBoardManufacturer"), maker));
    if (product.type != kplat::RegType::None)
        QVERIFY(tm.setReg(kBiosKey, QStringLiteral("BaseBoardProduct"), product));

    QCOMPARE(deviceCodeText(), text);
    // Checked against an independent OpenSSL MD5 of the same UTF-8 bytes.
    QCOMPARE(computeDeviceCode(), ktest::opensslMd5Hex(text.toUtf8()));
}

void TestSetupDevice::nothingReadableGivesNoCode()
{
    ktest::TestMachineOptions o;
    o.tweak = [](kplat::MachineDescription& d) { d.env.insert(QStringLiteral("SystemDrive"), QStringLiteral("Q:")); };
    ktest::TestMachine tm(o);
    // deviceCode's cache lives for the whole test process, so an earlier test's code must not
    // answer here.
    resetDeviceCodeCache();
    QCOMPARE(deviceCodeText(), QString());
    QCOMPARE(computeDeviceCode(), QString());
    QCOMPARE(deviceCode(), QString());
    // Empty input gives an empty string, not the digest of zero bytes; "abc" is the standard MD5
    // test vector.
    QCOMPARE(md5Hex(QString()), QString());
    QCOMPARE(md5Hex(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // An empty code is looked for again at the next call.
    QVERIFY(tm.setReg(kCpuKey, QStringLiteral("ProcessorNameString"), RegValue::sz(QStringLiteral("Late CPU"))));
    // The empty result was not cached, so this call reads again. Q still has no volume, so the
    // text is just "Late CPU".
    QCOMPARE(deviceCode(), ktest::opensslMd5Hex("Late CPU"));
}

void TestSetupDevice::codeIsKeptForTheProcess()
{
    ktest::TestMachine tm;
    resetDeviceCodeCache();
    const QString first = deviceCode();
    QCOMPARE(first, ktest::opensslMd5Hex("1a2b3c4d"));
    QVERIFY(tm.setReg(kCpuKey, QStringLiteral("ProcessorNameString"), RegValue::sz(QStringLiteral("Other"))));
    // The cached code stands after the registry change, while computeDeviceCode reads the machine
    // afresh.
    QCOMPARE(deviceCode(), first);
    QCOMPARE(computeDeviceCode(), ktest::opensslMd5Hex("1a2b3c4d|Other"));
    // Clears the cached code so it does not carry into later tests.
    resetDeviceCodeCache();
}

void TestSetupDevice::osName_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("buildText");
    QTest::addColumn<bool>("numbers");
    QTest::addColumn<QString>("name");
    // Trailing blanks of ProductName go before one space and major.minor.build (10, 0, then the
    // build text) are joined on.
    QTest::newRow("product and build") << "Windows 10 Pro  " << "19045" << true << "Windows 10 Pro 10.0.19045";
    // Without ProductName, the name falls back to "Windows".
    QTest::newRow("no product name") << "" << "22631" << true << "Windows 10.0.22631";
    // With no version values at all, each of major, minor and build reads as 0.
    QTest::newRow("no version recorded") << "Windows 7" << "" << false << "Windows 7 0.0.0";
}

void TestSetupDevice::osName()
{
    QFETCH(QString, product);
    QFETCH(QString, buildText);
    QFETCH(bool, numbers);
    QFETCH(QString, name);
    ktest::TestMachine tm;
    if (!product.isEmpty())
        QVERIFY(tm.setReg(kVersionKey, QStringLiteral("ProductName"), RegValue::sz(product)));
    if (!buildText.isEmpty())
        QVERIFY(tm.setReg(kVersionKey, QStringLiteral("CurrentBuildNumber"), RegValue::sz(buildText)));
    if (numbers) {
        QVERIFY(tm.setReg(kVersionKey, QStringLiteral("CurrentMajorVersionNumber"), RegValue::dword(10)));
        QVERIFY(tm.setReg(kVersionKey, QStringLiteral("CurrentMinorVersionNumber"), RegValue::dword(0)));
    }
    QCOMPARE(osDisplayName(), name);
}

QTEST_GUILESS_MAIN(TestSetupDevice)
#include "tst_setupdevice.moc"

// The payload cipher and Base64: FIPS-197 known answers, cross-checks against
// OpenSSL, the padding rules and the codec's tables.

#include "server/aes.h"
#include "server/base64.h"
#include "tests/support/opensslcipher.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// The value is 16 bytes, the size encryptString and decryptString require for both key and IV; the
// string tests use it as both.
const QByteArray kKey = QByteArrayLiteral("Orv3lle#Pay1oad!");

// Fills n bytes from a seeded generator, so each test's data is the same on every run;
// bounded(256) gives values from 0 to 255.
QByteArray randomBytes(QRandomGenerator& rng, int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char(rng.bounded(256));
    return b;
}

// Presents a QByteArray's bytes as unsigned chars for the AES interface; the pointer is valid only
// while the array lives unchanged.
const unsigned char* u(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

} // namespace

class TestCipher : public QObject {
    Q_OBJECT
private slots:
    void knownAnswers_data();
    void knownAnswers();
    void everyKeyAndBlockSizeRoundTrips();
    void chainCarriesOverBetweenCalls();
    void refusesWhatItCannotDo();
    void stringsMatchOpenSsl();
    void decryptRefusesBadInput_data();
    void decryptRefusesBadInput();
    void wrongKeyGivesEmpty();
    void base64Tables_data();
    void base64Tables();
    void base64MatchesQt();
    void base64Refuses_data();
    void base64Refuses();
    void base64LineBreaksAndAppend();
};

// Each row gives a key, one 16-byte plaintext block and the expected cipher block. Key lengths of
// 16, 24 and 32 bytes appear, while the block size stays 16.
void TestCipher::knownAnswers_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("cipher");
    // FIPS-197 appendix B and C.1 to C.3.
    QTest::newRow("B") << QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c")
                       << QByteArray::fromHex("3243f6a8885a308d313198a2e0370734")
                       << QByteArray::fromHex("3925841d02dc09fbdc118597196a0b32");
    QTest::newRow("C.1 AES-128") << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")
                                 << QByteArray::fromHex("00112233445566778899aabbccddeeff")
                                 << QByteArray::fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
    QTest::newRow("C.2 AES-192") << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f1011121314151617")
                                 << QByteArray::fromHex("00112233445566778899aabbccddeeff")
                                 << QByteArray::fromHex("dda97ca4864cdfe06eaf70a0ec0d7191");
    QTest::newRow("C.3 AES-256")
        << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")
        << QByteArray::fromHex("00112233445566778899aabbccddeeff")
        << QByteArray::fromHex("8ea2b7ca516745bfeafc49904b496089");
}

void TestCipher::knownAnswers()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, cipher);
    // Single-block calls take no chaining value, so the all-zero IV only fills makeKey's
    // parameter. makeKey takes the key length first, then the block size.
    const QByteArray iv(16, '\0');
    AES aes;
    aes.makeKey(u(key), u(iv), key.size(), 16);
    QVERIFY(aes.isReady());
    QByteArray out(16, '\0');
    aes.encryptBlock(u(plain), reinterpret_cast<unsigned char*>(out.data()));
    QCOMPARE(out.toHex(), cipher.toHex());
    QByteArray back(16, '\0');
    aes.decryptBlock(u(cipher), reinterpret_cast<unsigned char*>(back.data()));
    QCOMPARE(back.toHex(), plain.toHex());
    // The buffer path in ECB gives the same per block.
    QByteArray two = plain + plain;
    QByteArray twoOut(32, '\0');
    aes.encrypt(u(two), reinterpret_cast<unsigned char*>(twoOut.data()), 32, AES::ECB);
    QCOMPARE(twoOut.toHex(), (cipher + cipher).toHex());
}

void TestCipher::everyKeyAndBlockSizeRoundTrips()
{
    QRandomGenerator rng(7);
    for (int keyLength : {16, 24, 32}) {
        // Block sizes of 24 and 32 bytes are checked as well as 16. Each combination encrypts five
        // blocks of random data.
        for (int blockSize : {16, 24, 32}) {
            const QByteArray key = randomBytes(rng, keyLength);
            const QByteArray iv = randomBytes(rng, blockSize);
            const QByteArray plain = randomBytes(rng, blockSize * 5);
            // An integer outside the named modes is included too, and it must still change the
            // data and round-trip.
            for (int mode : {int(AES::ECB), int(AES::CBC), int(AES::CFB), 7}) {
                // Encryption and decryption use separate objects because the chaining state
                // advances with each call, as the next slot shows.
                AES enc, dec;
                enc.makeKey(u(key), u(iv), keyLength, blockSize);
                dec.makeKey(u(key), u(iv), keyLength, blockSize);
                QByteArray c(plain.size(), '\0'), p(plain.size(), '\0');
                enc.encrypt(u(plain), reinterpret_cast<unsigned char*>(c.data()), std::size_t(plain.size()), mode);
                QVERIFY2(c != plain, qPrintable(QStringLiteral("%1/%2/%3").arg(keyLength).arg(blockSize).arg(mode)));
                dec.decrypt(u(c), reinterpret_cast<unsigned char*>(p.data()), std::size_t(c.size()), mode);
                QVERIFY2(p == plain, qPrintable(QStringLiteral("%1/%2/%3").arg(keyLength).arg(blockSize).arg(mode)));
            }
        }
    }
}

void TestCipher::chainCarriesOverBetweenCalls()
{
    QRandomGenerator rng(11);
    const QByteArray key = randomBytes(rng, 16);
    const QByteArray iv = randomBytes(rng, 16);
    const QByteArray plain = randomBytes(rng, 64);
    for (int mode : {int(AES::CBC), int(AES::CFB)}) {
        AES whole, split;
        whole.makeKey(u(key), u(iv), 16, 16);
        split.makeKey(u(key), u(iv), 16, 16);
        QByteArray a(64, '\0'), b(64, '\0');
        whole.encrypt(u(plain), reinterpret_cast<unsigned char*>(a.data()), 64, mode);
        // Two 32-byte calls must equal one 64-byte call. The object carries the chaining value
        // from one call to the next instead of restarting from the IV.
        split.encrypt(u(plain), reinterpret_cast<unsigned char*>(b.data()), 32, mode);
        split.encrypt(u(plain) + 32, reinterpret_cast<unsigned char*>(b.data()) + 32, 32, mode);
        QCOMPARE(b.toHex(), a.toHex());
    }
    // CFB over whole blocks: each output block is E(previous cipher block) ^ plain.
    AES cfb, ecb;
    cfb.makeKey(u(key), u(iv), 16, 16);
    ecb.makeKey(u(key), u(iv), 16, 16);
    QByteArray c(32, '\0');
    cfb.encrypt(u(plain), reinterpret_cast<unsigned char*>(c.data()), 32, AES::CFB);
    QByteArray k0(16, '\0'), k1(16, '\0');
    // With k0 = E(iv) and k1 = E(first cipher block), the first 16 cipher bytes must equal k0 XOR
    // plain[0..15], and the next 16 must equal k1 XOR plain[16..31].
    ecb.encryptBlock(u(iv), reinterpret_cast<unsigned char*>(k0.data()));
    ecb.encryptBlock(u(c), reinterpret_cast<unsigned char*>(k1.data()));
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(char(k0[i] ^ plain[i]), c[i]);
        QCOMPARE(char(k1[i] ^ plain[16 + i]), c[16 + i]);
    }
    // AES-128-CBC on a whole block is what OpenSSL gives (no padding involved).
    AES cbc;
    cbc.makeKey(u(kKey), u(kKey), 16, 16);
    QByteArray one(16, '\0');
    cbc.encrypt(u(plain), reinterpret_cast<unsigned char*>(one.data()), 16, AES::CBC);
    // For a 16-byte input OpenSSL adds a whole padding block, so only its first 16 bytes are
    // compared with the unpadded CBC block.
    QCOMPARE(one.toHex(), ktest::opensslEncrypt(plain.left(16), kKey).left(16).toHex());
}

void TestCipher::refusesWhatItCannotDo()
{
    AES aes;
    // A fresh object is not ready until makeKey succeeds.
    QVERIFY(!aes.isReady());
    const QByteArray key(16, 'k');
    // A null key, a key length of 20 and a block size of 8 are each rejected, and the object stays
    // not ready.
    aes.makeKey(nullptr, u(key), 16, 16);
    QVERIFY(!aes.isReady());
    aes.makeKey(u(key), u(key), 20, 16);
    QVERIFY(!aes.isReady());
    aes.makeKey(u(key), u(key), 16, 8);
    QVERIFY(!aes.isReady());
    // Not ready, or a length that is no multiple of the block: out untouched.
    QByteArray out(32, 'x');
    aes.encrypt(u(key), reinterpret_cast<unsigned char*>(out.data()), 16, AES::CBC);
    QCOMPARE(out, QByteArray(32, 'x'));
    aes.makeKey(u(key), u(key), 16, 16);
    QVERIFY(aes.isReady());
    // 15 bytes is not a whole number of blocks, and 0 bytes has nothing to process, so neither
    // call writes anything.
    aes.encrypt(u(key), reinterpret_cast<unsigned char*>(out.data()), 15, AES::CBC);
    aes.decrypt(u(key), reinterpret_cast<unsigned char*>(out.data()), 0, AES::CBC);
    QCOMPARE(out, QByteArray(32, 'x'));
    // The string functions need 16-byte key and IV.
    QVERIFY(encryptString("abc", "short", kKey).isEmpty());
    QVERIFY(encryptString("abc", kKey, QByteArray(17, 'i')).isEmpty());
    QVERIFY(decryptString(encryptString("abc", kKey, kKey), kKey, "short").isEmpty());
}

void TestCipher::stringsMatchOpenSsl()
{
    QRandomGenerator rng(3);
    // Lengths 0 through 100 go through every padding amount from 1 to 16 several times.
    for (int len = 0; len <= 100; ++len) {
        // Zero bytes included: the whole input is encrypted, never up to a zero.
        QByteArray plain = randomBytes(rng, len);
        if (len > 3)
            plain[len / 2] = '\0';
        const QByteArray ours = encryptString(plain, kKey, kKey);
        // Padding always adds 1 to 16 bytes. For example, length 20 gives 20/16+1 = 2 blocks, or
        // 32 bytes, and length 16 also gives 32 bytes, because a full block of padding is added.
        QCOMPARE(ours.size(), (len / 16 + 1) * 16);
        QCOMPARE(ours.toHex(), ktest::opensslEncrypt(plain, kKey).toHex());
        QCOMPARE(decryptString(ours, kKey, kKey).toHex(), plain.toHex());
        bool ok = false;
        // OpenSSL's decryption accepts this ciphertext and reports success, so the padding agrees
        // in both directions.
        QCOMPARE(ktest::opensslDecrypt(ours, kKey, &ok).toHex(), plain.toHex());
        QVERIFY(ok);
    }
    QCOMPARE(encryptString(QByteArray(16, 'a'), kKey, kKey).size(), 32);
    // The empty input is one block of sixteen 16s.
    AES aes;
    aes.makeKey(u(kKey), u(kKey), 16, 16);
    QByteArray expected(16, '\0');
    // The expected output for empty input is built by hand: one block of sixteen bytes of value
    // 16, encrypted with CBC under the same key and IV.
    aes.encrypt(u(QByteArray(16, char(16))), reinterpret_cast<unsigned char*>(expected.data()), 16, AES::CBC);
    QCOMPARE(encryptString(QByteArray(), kKey, kKey).toHex(), expected.toHex());
}

void TestCipher::decryptRefusesBadInput_data()
{
    // A one-block CBC cipher text of a chosen decrypted block: E(block ^ iv).
    auto cipherOf = [](QByteArray block) {
        for (int i = 0; i < 16; ++i)
            block[i] = char(block[i] ^ kKey[i]);
        return ktest::opensslEncryptBlock(block, kKey);
    };
    QTest::addColumn<QByteArray>("cipher");
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("not a multiple of 16") << QByteArray(R"({"isLogin":1,"x":"abcdefgh"})") << QByteArray();
    QTest::newRow("a block short") << encryptString("hello", kKey, kKey).left(15) << QByteArray();
    // Pad values of 0, 17 and 200 fall outside 1 to 16, and "pad bytes differ" fails because every
    // pad byte must equal the last one.
    QTest::newRow("last byte 0") << cipherOf(QByteArray("fifteen bytes..") + char(0)) << QByteArray();
    QTest::newRow("last byte 17") << cipherOf(QByteArray("fifteen bytes..") + char(17)) << QByteArray();
    QTest::newRow("last byte 200") << cipherOf(QByteArray("fifteen bytes..") + char(200)) << QByteArray();
    QTest::newRow("pad bytes differ") << cipherOf(QByteArray("thirteen byte") + char(2) + char(3) + char(3))
                                      << QByteArray();
    // Three pad bytes of value 3 are stripped, leaving the 13-byte text.
    QTest::newRow("pad 3 good") << cipherOf(QByteArray("thirteen byte") + char(3) + char(3) + char(3))
                                << QByteArray("thirteen byte");
    // A block of sixteen 16s decrypts to the empty array.
    QTest::newRow("full pad block") << cipherOf(QByteArray(16, char(16))) << QByteArray("");
}

void TestCipher::decryptRefusesBadInput()
{
    QFETCH(QByteArray, cipher);
    QFETCH(QByteArray, plain);
    // Every refusal gives an empty array, the same value as a valid empty plaintext.
    QCOMPARE(decryptString(cipher, kKey, kKey), plain);
}

void TestCipher::wrongKeyGivesEmpty()
{
    const QByteArray body = R"({"qrUrl":"data:image/png;base64,AAAA","sceneId":42})";
    const QByteArray cipher = encryptString(body, kKey, kKey);
    // For each of these four wrong keys, used as both key and IV, decryption gives an empty
    // result, while the right key gives the body back.
    for (const QByteArray& wrong : {QByteArrayLiteral("Orv3lle#Pay1oad?"), QByteArrayLiteral("0123456789abcdef"),
                                    QByteArrayLiteral("ORV3LLE#PAY1OAD!"), QByteArrayLiteral("                ")})
        QVERIFY2(decryptString(cipher, wrong, wrong).isEmpty(), wrong.constData());
    QCOMPARE(decryptString(cipher, kKey, kKey), body);
}

void TestCipher::base64Tables_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");
    // The rows cover every length mod 3: one leftover byte gives two '=' and two leftover bytes
    // give one. The high bytes produce '+' and '/'.
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("f") << QByteArray("f") << QByteArray("Zg==");
    QTest::newRow("fo") << QByteArray("fo") << QByteArray("Zm8=");
    QTest::newRow("foo") << QByteArray("foo") << QByteArray("Zm9v");
    QTest::newRow("foob") << QByteArray("foob") << QByteArray("Zm9vYg==");
    QTest::newRow("fooba") << QByteArray("fooba") << QByteArray("Zm9vYmE=");
    QTest::newRow("foobar") << QByteArray("foobar") << QByteArray("Zm9vYmFy");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("YWJj");
    QTest::newRow("high bytes") << QByteArray::fromHex("fbff00fe") << QByteArray("+/8A/g==");
}

void TestCipher::base64Tables()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    // out starts non-empty to show that encoding replaces its contents rather than appending to
    // them.
    QByteArray out = "stale";
    QVERIFY(base64Encode(bytes, out));
    QCOMPARE(out, text);
    QByteArray back;
    QVERIFY(base64Decode(text, back));
    QCOMPARE(back.toHex(), bytes.toHex());
}

void TestCipher::base64MatchesQt()
{
    QRandomGenerator rng(5);
    // Lengths step by 7 from 0 to 196, which covers every remainder mod 3.
    for (int len = 0; len < 200; len += 7) {
        const QByteArray bytes = randomBytes(rng, len);
        QByteArray text, back;
        base64Encode(bytes, text);
        QCOMPARE(text, bytes.toBase64());
        QVERIFY(base64Decode(text, back));
        QCOMPARE(back, bytes);
    }
}

void TestCipher::base64Refuses_data()
{
    // Each row must be refused: characters outside the standard alphabet (including the URL-safe
    // '-' and '_'), a group shorter than four, misplaced padding, data after padding, or a line
    // break inside a group.
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("blank inside") << QByteArray("YW Jj");
    QTest::newRow("dash") << QByteArray("YW-j");
    QTest::newRow("underscore") << QByteArray("YW_j");
    QTest::newRow("high byte") << QByteArray("YWJ\xc3");
    QTest::newRow("short group") << QByteArray("YWJ");
    QTest::newRow("padding early") << QByteArray("Y===");
    QTest::newRow("padding then letter") << QByteArray("YW=j");
    QTest::newRow("data after padding") << QByteArray("YQ==YWJj");
    QTest::newRow("line break inside a group") << QByteArray("YW\nJj");
    QTest::newRow("plain JSON") << QByteArray(R"({"a":1})");
}

void TestCipher::base64Refuses()
{
    QFETCH(QByteArray, text);
    QByteArray out = "kept";
    // A refused decode leaves out exactly as it was, with no partial output appended.
    QVERIFY(!base64Decode(text, out));
    QCOMPARE(out, QByteArray("kept"));
}

void TestCipher::base64LineBreaksAndAppend()
{
    QRandomGenerator rng(9);
    const QByteArray bytes = randomBytes(rng, 300);
    const QByteArray text = bytes.toBase64();
    QByteArray wrapped;
    // The text is wrapped at 76 characters with CRLF. Since 76 is a multiple of 4, every break
    // falls between groups, which decoding skips, unlike a break inside a group.
    for (int i = 0; i < text.size(); i += 76)
        wrapped += text.mid(i, 76) + "\r\n";
    QByteArray out = "prefix:";
    // Decoding appends the bytes after the existing prefix instead of replacing it.
    QVERIFY(base64Decode(wrapped, out));
    QCOMPARE(out, QByteArray("prefix:") + bytes);
}

QTEST_GUILESS_MAIN(TestCipher)
#include "tst_cipher.moc"

/*
 * Checks the setup program's AES block cipher, its CBC string encryption with PKCS#7 padding, its
 * padding checks and its Base64 codec against fixed vectors, OpenSSL, Qt's own Base64 and the main
 * program's functions. The helpers in the anonymous namespace build the reference results: OpenSSL
 * CBC and single-block ECB, seeded pseudo-random inputs that repeat on every run, and one raw
 * block run through ksetup::AES. The block tests pin the cipher down first. The CBC, padding and
 * rejection tests build on those block results. The Base64 and payload tests check the text form,
 * and the last test ties the setup's output to the server config's key.
 */
#include "setup/setupcipher.h"

#include "server/aes.h"
#include "server/base64.h"
#include "server/config/serverconfig.h"

#include <QRandomGenerator>
#include <QtTest>

#include <openssl/evp.h>

using namespace ksetup;

namespace {

// Shared 16-byte key for every CBC, padding and payload test; the tests rely only on its length
// and, in decryptRefusesWhatIsNotOurs, on a copy that differs in its last byte.
const QByteArray kKey("Kx9#pQ2!vL7@mR4$");

// OpenSSL's AES-128-CBC with the key as IV, PKCS#7 padding on or off.
QByteArray opensslCbc(bool encrypt, const QByteArray& in, const QByteArray& key, bool padding = true)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    // EVP_CipherUpdate may write up to one block beyond its input and EVP_CipherFinal_ex up to one
    // more, so 32 spare bytes cover both.
    QByteArray out(in.size() + 32, '\0');
    int len1 = 0;
    int len2 = 0;
    // The && chain stops at the first call that fails, so ok holds only when all four return 1;
    // with padding off, the final call fails when the input is not a multiple of 16.
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, k, encrypt ? 1 : 0) == 1
              && EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1
              && EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len1,
                                  reinterpret_cast<const unsigned char*>(in.constData()), in.size()) == 1
              && EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len1, &len2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // A failure gives a marker instead of empty bytes, so an empty result from the code under test
    // cannot match it by accident.
    return ok ? out.left(len1 + len2) : QByteArray("<openssl failed>");
}

QByteArray opensslEcbBlock(const QByteArray& key, const QByteArray& block)
{
    // The key length picks the variant: 16 bytes gives AES-128, 24 gives AES-192, and any other
    // size gives AES-256.
    const EVP_CIPHER* c = key.size() == 16 ? EVP_aes_128_ecb() : key.size() == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    QByteArray out(32, '\0');
    int len = 0;
    EVP_EncryptInit_ex(ctx, c, nullptr, reinterpret_cast<const unsigned char*>(key.constData()), nullptr);
    // With padding off, a 16-byte block comes out of EVP_EncryptUpdate as exactly 16 bytes, so no
    // final call is made and len is the result's size.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(block.constData()), block.size());
    EVP_CIPHER_CTX_free(ctx);
    return out.left(len);
}

QByteArray randomBytes(int n, quint32 seed)
{
    // A fixed seed gives the same bytes on every run, so a failing input can be reproduced.
    QRandomGenerator g(seed);
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(g.bounded(256));
    return b;
}

// Runs one block through ksetup::AES with no chaining, so the block size is in.size() (16, 24 or
// 32 here) and the result can be set against fixed vectors or OpenSSL ECB.
QByteArray blockOp(bool encrypt, const QByteArray& key, const QByteArray& in)
{
    ksetup::AES aes;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    // makeKey is given a chain block as long as the data block, all zero here.
    const QByteArray chain(in.size(), '\0');
    aes.makeKey(k, reinterpret_cast<const unsigned char*>(chain.constData()), key.size(), in.size());
    QByteArray out(in.size(), '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const auto* i = reinterpret_cast<const unsigned char*>(in.constData());
    if (encrypt)
        aes.encryptBlock(i, o);
    else
        aes.decryptBlock(i, o);
    return out;
}

} // namespace

// QtTest runs these slots in the order declared, and each _data slot supplies the rows of the test
// with the same name.
class TestSetupCipher : public QObject {
    Q_OBJECT
private slots:
    void knownAnswers_data();
    void knownAnswers();
    void blockMatchesOpenSsl();
    void badLengthsLeaveNoKey();
    void cbcMatchesOpenSsl();
    void paddingBlocks();
    void decryptRefusesWhatIsNotOurs();
    void base64Encode_data();
    void base64Encode();
    void base64Decode_data();
    void base64Decode();
    void payloadIsBase64OfTheCipher();
    void sameBytesAsTheMainProgram();
};

void TestSetupCipher::knownAnswers_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("cipher");
    // seq holds the bytes 00 to 1f; its first 16, first 24 or all 32 bytes give the three key
    // sizes.
    const QByteArray seq = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QByteArray fips = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    // FIPS-197, appendices B and C.
    QTest::newRow("fips B") << QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c")
                            << QByteArray::fromHex("3243f6a8885a308d313198a2e0370734")
                            << QByteArray::fromHex("3925841d02dc09fbdc118597196a0b32");
    QTest::newRow("fips C.1 aes-128") << seq.left(16) << fips << QByteArray::fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
    QTest::newRow("fips C.2 aes-192") << seq.left(24) << fips << QByteArray::fromHex("dda97ca4864cdfe06eaf70a0ec0d7191");
    QTest::newRow("fips C.3 aes-256") << seq << fips << QByteArray::fromHex("8ea2b7ca516745bfeafc49904b496089");
    // Rijndael's wider blocks (Gladman's vectors).
    const QByteArray k32 = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe");
    const QByteArray p32 = QByteArray::fromHex("3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8");
    // The 24- and 32-byte blocks are Rijndael sizes that OpenSSL's AES does not offer, so only
    // these fixed vectors check them.
    QTest::newRow("block 24, key 16") << k32.left(16) << p32.left(24)
                                      << QByteArray::fromHex("b24d275489e82bb8f7375e0d5fcdb1f481757c538b65148a");
    QTest::newRow("block 24, key 24") << k32.left(24) << p32.left(24)
                                      << QByteArray::fromHex("725ae43b5f3161de806a7c93e0bca93c967ec1ae1b71e1cf");
    QTest::newRow("block 24, key 32") << k32 << p32.left(24)
                                      << QByteArray::fromHex("0ebacf199e3315c2e34b24fcc7c46ef4388aa475d66c194c");
    QTest::newRow("block 32, key 16") << k32.left(16) << p32
                                      << QByteArray::fromHex("7d15479076b69a46ffb3b3beae97ad8313f622f67fedb487de9f06b9ed9c8f19");
    QTest::newRow("block 32, key 24") << k32.left(24) << p32
                                      << QByteArray::fromHex("5d7101727bb25781bf6715b0e6955282b9610e23a43c2eb062699f0ebf5887b2");
    QTest::newRow("block 32, key 32") << k32 << p32
                                      << QByteArray::fromHex("a49406115dfb30a40418aafa4869b7c6a886ff31602a7dd19c889dc64f7e4e7a");
}

void TestSetupCipher::knownAnswers()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, cipher);
    // Comparing hex makes a failure print readable bytes; decrypting the expected cipher must also
    // give the plain block back.
    QCOMPARE(blockOp(true, key, plain).toHex(), cipher.toHex());
    QCOMPARE(blockOp(false, key, cipher).toHex(), plain.toHex());
}

void TestSetupCipher::blockMatchesOpenSsl()
{
    for (int keyLength : {16, 24, 32}) {
        for (quint32 seed = 1; seed <= 40; ++seed) {
            // The key's seed differs from the block's so the two do not come out equal: for seed 1
            // and a 16-byte key, the key uses seed 23 and the block seed 1.
            const QByteArray key = randomBytes(keyLength, seed * 7 + quint32(keyLength));
            const QByteArray block = randomBytes(16, seed);
            const QByteArray ours = blockOp(true, key, block);
            QCOMPARE(ours.toHex(), opensslEcbBlock(key, block).toHex());
            QCOMPARE(blockOp(false, key, ours).toHex(), block.toHex());
        }
    }
}

void TestSetupCipher::badLengthsLeaveNoKey()
{
    const QByteArray key(32, 'k');
    // Each pair is (key length, block length) with one value outside 16, 24 and 32.
    for (const auto& lengths : {std::pair<int, int>{15, 16}, {16, 20}, {0, 16}, {64, 16}}) {
        ksetup::AES aes;
        const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
        aes.makeKey(k, k, lengths.first, lengths.second);
        QVERIFY(!aes.keyReady());
        // out[0] starts at 9 and must still be 9 after both calls, so a cipher with no key writes
        // nothing.
        unsigned char block[16] = {1, 2, 3};
        unsigned char out[16] = {9};
        aes.encryptBlock(block, out);
        aes.decryptBlock(block, out);
        QCOMPARE(int(out[0]), 9);
    }
}

void TestSetupCipher::cbcMatchesOpenSsl()
{
    // Every length around the block edges, zero bytes included: the whole
    // input is encrypted, as the main program's cipher does.
    for (int n = 0; n <= 100; ++n) {
        const QByteArray plain = randomBytes(n, quint32(n) + 1000);
        const QByteArray ours = encryptString(plain, kKey);
        // A full pad block is added when the length is a multiple of 16: n = 0 gives 16, n = 15
        // gives 16, n = 16 gives 32.
        QCOMPARE(ours.size(), (n / 16 + 1) * 16);
        QCOMPARE(ours.toHex(), opensslCbc(true, plain, kKey).toHex());
        QCOMPARE(decryptString(ours, kKey), plain);
        // Also decrypting OpenSSL's output shows that both directions agree, not only ours with
        // ours.
        QCOMPARE(decryptString(opensslCbc(true, plain, kKey), kKey), plain);
    }
    // 70000 is 4375 full blocks, so this also covers a long chain ending in a whole pad block.
    const QByteArray big = randomBytes(70000, 7);
    QCOMPARE(encryptString(big, kKey), opensslCbc(true, big, kKey));
    // Only a 16-byte key is a payload key.
    QVERIFY(encryptString("x", kKey.left(15)).isEmpty());
    // Appending a byte makes a 17-byte key, which decryptString must also refuse.
    QVERIFY(decryptString(encryptString("x", kKey), kKey + "y").isEmpty());
}

void TestSetupCipher::paddingBlocks()
{
    const QByteArray sixteen("0123456789abcdef");
    const QByteArray c = encryptString(sixteen, kKey);
    QCOMPARE(c.size(), 32);
    // The second block is sixteen bytes of 16, chained to the first.
    QCOMPARE(opensslCbc(false, c, kKey, false).mid(16), QByteArray(16, char(16)));
    // The second block is rebuilt by hand, pad block XOR the first cipher block and then a raw
    // encryption, which proves the chaining uses the previous ciphertext.
    QByteArray chained(16, char(16));
    for (int i = 0; i < 16; ++i)
        chained[i] = char(chained[i] ^ c[i]);
    QCOMPARE(blockOp(true, kKey, chained), c.mid(16));

    const QByteArray fifteen("0123456789abcde");
    const QByteArray c15 = encryptString(fifteen, kKey);
    QCOMPARE(c15.size(), 16);
    // Fifteen bytes get a single pad byte of value 1 and stay in one block.
    QCOMPARE(opensslCbc(false, c15, kKey, false), fifteen + char(1));
    // Empty input still gives one block, all padding.
    QVERIFY(encryptString(QByteArray(), kKey).size() == 16);
}

void TestSetupCipher::decryptRefusesWhatIsNotOurs()
{
    const QByteArray plain("{\"eventId\":\"x\"}");
    QCOMPARE(decryptString(encryptString(plain, kKey), kKey), plain);
    // A last byte of 3 while one of the last three bytes is not 3.
    const QByteArray badPad = opensslCbc(true, QByteArray("0123456789abc\x07\x03\x03", 16), kKey, false);
    QVERIFY(decryptString(badPad, kKey).isEmpty());
    // Padding of 0 or above 16 is no padding.
    QVERIFY(decryptString(opensslCbc(true, QByteArray(15, 'a') + char(0), kKey, false), kKey).isEmpty());
    // Two blocks in which every byte, the last included, is 17.
    QVERIFY(decryptString(opensslCbc(true, QByteArray(32, char(17)), kKey, false), kKey).isEmpty());
    // Ragged or empty input.
    QVERIFY(decryptString(QByteArray(), kKey).isEmpty());
    const QByteArray whole = encryptString(plain + plain, kKey);
    // Dropping one byte leaves a length that is not a multiple of 16.
    QVERIFY(decryptString(whole.left(whole.size() - 1), kKey).isEmpty());
    // Another key gives no text for these bodies.
    const QByteArray other("Kx9#pQ2!vL7@mR4%");
    // Under the wrong key the last plaintext byte looks random and can form valid padding by
    // chance (a final byte of 1 alone does so about once in 256), so up to 4 of the 64 bodies may
    // get through.
    int refused = 0;
    for (int n = 1; n <= 64; ++n)
        refused += decryptString(encryptString(QByteArray(n, 'a'), kKey), other).isEmpty() ? 1 : 0;
    QVERIFY2(refused >= 60, qPrintable(QString::number(refused)));
}

void TestSetupCipher::base64Encode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("a") << QByteArray("a") << QByteArray("YQ==");
    QTest::newRow("ab") << QByteArray("ab") << QByteArray("YWI=");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("YWJj");
    QTest::newRow("high bytes") << QByteArray::fromHex("fbff00fe") << QByteArray("+/8A/g==");
    const QByteArray random = randomBytes(1000, 3);
    // Qt's toBase64 writes no line breaks, so the encoder must give one unbroken line for 1000
    // bytes.
    QTest::newRow("1000 random, no line breaks") << random << random.toBase64();
}

void TestSetupCipher::base64Encode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    // The encoder must replace what out held, since the expected text has no "left over", while
    // the decoder appends to back, keeping "pre".
    QByteArray out("left over");
    QVERIFY(ksetup::base64Encode(bytes, &out));
    QCOMPARE(out, text);
    QByteArray back("pre");
    QVERIFY(ksetup::base64Decode(out, &back));
    QCOMPARE(back, QByteArray("pre") + bytes);
}

void TestSetupCipher::base64Decode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray random = randomBytes(300, 5);
    QByteArray wrapped;
    const QByteArray flat = random.toBase64();
    // Lines of 76 characters ending in CRLF; the decoder must skip both characters.
    for (int i = 0; i < flat.size(); i += 76)
        wrapped += flat.mid(i, 76) + "\r\n";
    QTest::newRow("wrapped at 76") << wrapped << true << random;
    QTest::newRow("LF between groups") << QByteArray("YWJj\nYWI=\n") << true << QByteArray("abcab");
    QTest::newRow("empty") << QByteArray() << true << QByteArray();
    QTest::newRow("space") << QByteArray("YW Jj") << false << QByteArray();
    QTest::newRow("outside alphabet") << QByteArray("YW*j") << false << QByteArray();
    QTest::newRow("url-safe") << QByteArray("-_8A") << false << QByteArray();
    // Six characters, not a multiple of 4.
    QTest::newRow("short group") << QByteArray("YWJjYQ") << false << QByteArray();
    QTest::newRow("pad in third only") << QByteArray("YQ=a") << false << QByteArray();
    QTest::newRow("pad first") << QByteArray("=QQQ") << false << QByteArray();
    QTest::newRow("group after padding") << QByteArray("YQ==YWJj") << false << QByteArray();
    // UTF-8 bytes above 127 are outside the alphabet.
    QTest::newRow("high byte") << QByteArray("YW\xc3\xa9") << false << QByteArray();
}

void TestSetupCipher::base64Decode()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, bytes);
    // When decoding fails, out must still be just "pre", so a rejected text appends no partial
    // bytes.
    QByteArray out("pre");
    QCOMPARE(ksetup::base64Decode(text, &out), ok);
    QCOMPARE(out, QByteArray("pre") + bytes);
}

void TestSetupCipher::payloadIsBase64OfTheCipher()
{
    // Empty plaintext gives an empty payload, even though encryptString turns empty input into a
    // 16-byte block; a 5-byte key also gives nothing.
    QVERIFY(encryptPayload(QByteArray(), kKey).isEmpty());
    QVERIFY(encryptPayload("{}", "short").isEmpty());
    // Non-ASCII UTF-8 text checks that multi-byte characters pass through byte for byte.
    const QByteArray json("{\"module\":\"lifecycle\",\"eventCode\":\"app_uninstall\",\"page\":\"卸载\"}");
    const QByteArray payload = encryptPayload(json, kKey);
    QCOMPARE(payload, opensslCbc(true, json, kKey).toBase64());
    QCOMPARE(opensslCbc(false, QByteArray::fromBase64(payload), kKey), json);
}

void TestSetupCipher::sameBytesAsTheMainProgram()
{
    // The server reads the bodies of both programs with one key: the setup's
    // cipher and the main program's give the same bytes for every input.
    for (int n = 0; n <= 100; ++n) {
        const QByteArray plain = randomBytes(n, quint32(n) + 5000);
        const QByteArray ours = ksetup::encryptString(plain, kKey);
        // The main program's encryptString takes key and IV apart, so passing kKey twice matches
        // the setup's use of the key as its own IV.
        QCOMPARE(ours, ::encryptString(plain, kKey, kKey));
        QCOMPARE(::decryptString(ours, kKey, kKey), plain);
        QByteArray mainText;
        // The main program's base64Encode takes its output by reference, the setup's by pointer,
        // yet both must give the same text.
        QVERIFY(::base64Encode(ours, mainText));
        QByteArray setupText;
        QVERIFY(ksetup::base64Encode(ours, &setupText));
        QCOMPARE(setupText, mainText);
    }
    // Both are built with the same configured key.
    qunsetenv("KESTRUNE_PAYLOAD_KEY");
    const QByteArray json("{\"module\":\"lifecycle\"}");
    const QByteArray key = kserver::serverConfig().payloadKey;
    QVERIFY(kserver::isValidPayloadKey(key));
    // encryptPayload with no key must match the call given the config's key.
    QCOMPARE(encryptPayload(json), encryptPayload(json, key));
    // Decrypting the default payload with builtInPayloadKey must restore the JSON, so both
    // programs use the built-in key when the variable is unset.
    QCOMPARE(opensslCbc(false, QByteArray::fromBase64(encryptPayload(json)), kserver::builtInPayloadKey()), json);
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestSetupCipher)
#include "tst_setupcipher.moc"

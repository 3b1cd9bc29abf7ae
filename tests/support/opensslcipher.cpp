/*
 * Runs AES-128 and MD5 through OpenSSL's EVP interface for the tests. The exported helpers each
 * choose a mode and a padding setting, then pass through one shared routine. That routine checks
 * sizes, runs init, update and final on a fresh context, and trims the output to what was written.
 */
#include "opensslcipher.h"

#include <openssl/evp.h>

#include <memory>

namespace ktest {

namespace {

QByteArray run(const EVP_CIPHER* cipher, bool encrypt, bool padding, const QByteArray& in,
               const QByteArray& key, const QByteArray& iv, bool* ok)
{
    // Cleared first, so every early return below reports failure.
    if (ok)
        *ok = false;
    // The key must be 16 bytes. The IV is either absent (ECB passes none) or 16 bytes.
    if (key.size() != 16 || (!iv.isEmpty() && iv.size() != 16))
        return QByteArray();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        return QByteArray();
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = iv.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.constData());
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, v, encrypt ? 1 : 0) != 1)
        return QByteArray();
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
    // Update can write up to one block (16 bytes) more than its input, and final can write one
    // more block, so 32 spare bytes cover both. For example, 20 bytes padded encrypt to 32.
    QByteArray out(in.size() + 32, Qt::Uninitialized);
    int n1 = 0, n2 = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n1,
                         reinterpret_cast<const unsigned char*>(in.constData()), in.size()) != 1)
        return QByteArray();
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) != 1)
        return QByteArray();
    out.truncate(n1 + n2);
    if (ok)
        *ok = true;
    return out;
}

} // namespace

QByteArray opensslEncrypt(const QByteArray& plain, const QByteArray& key)
{
    return run(EVP_aes_128_cbc(), true, true, plain, key, key, nullptr);
}

QByteArray opensslDecrypt(const QByteArray& cipher, const QByteArray& key, bool* ok)
{
    return run(EVP_aes_128_cbc(), false, true, cipher, key, key, ok);
}

QByteArray opensslEncryptBlock(const QByteArray& block16, const QByteArray& key16)
{
    if (block16.size() != 16)
        return QByteArray();
    return run(EVP_aes_128_ecb(), true, false, block16, key16, QByteArray(), nullptr);
}

QString opensslMd5Hex(const QByteArray& data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // MD5 yields 16 bytes, which become 32 hexadecimal characters.
    if (EVP_Digest(data.constData(), std::size_t(data.size()), md, &len, EVP_md5(), nullptr) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(len)).toHex());
}

} // namespace ktest

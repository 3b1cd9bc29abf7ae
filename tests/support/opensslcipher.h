#pragma once
// AES-128-CBC with PKCS#7 padding through OpenSSL's EVP interface, key and IV
// alike: the reference the product's own cipher is checked against, and the
// cipher of the test server (so a fault in ours cannot hide behind the same
// fault on the other end).

#include <QByteArray>
#include <QString>

namespace ktest {

// Empty on failure (key not 16 bytes, or a decryption whose padding is wrong).
QByteArray opensslEncrypt(const QByteArray& plain, const QByteArray& key);
QByteArray opensslDecrypt(const QByteArray& cipher, const QByteArray& key, bool* ok = nullptr);

// One AES-128 block without chaining or padding (known-answer tests).
QByteArray opensslEncryptBlock(const QByteArray& block16, const QByteArray& key16);

// MD5 in lower-case hexadecimal (device codes).
QString opensslMd5Hex(const QByteArray& data);

} // namespace ktest

#pragma once
// The payload cipher: a table-driven Rijndael (keys and blocks of 16, 24 or 32
// bytes; ECB, CBC and CFB over whole blocks) and the two string functions that
// seal and open the server's bodies with AES-128-CBC and PKCS#7 padding.

#include <QByteArray>
#include <cstdint>

class AES {
public:
    enum Mode { ECB = 0, CBC = 1, CFB = 2 };

    AES() = default;
    virtual ~AES() = default;

    // Reads keyLength bytes of key and blockSize bytes of chain (the IV).
    // Lengths other than 16, 24 or 32, or a null key, leave the object as it
    // was; success shows in isReady().
    void makeKey(const unsigned char* key, const unsigned char* chain, int keyLength, int blockSize);
    bool isReady() const { return m_keyReady; }
    int blockSize() const { return m_blockSize; }

    void encryptBlock(const unsigned char* in, unsigned char* out);
    void decryptBlock(const unsigned char* in, unsigned char* out);

    // n bytes, a multiple of the block size; any other n, or an object that is
    // not ready, does nothing. The chain carries over from call to call. Any
    // mode value other than CBC and CFB works as ECB.
    void encrypt(const unsigned char* in, unsigned char* out, std::size_t n, int mode = ECB);
    void decrypt(const unsigned char* in, unsigned char* out, std::size_t n, int mode = ECB);

    // buffer ^= other over one block.
    void xorBlock(unsigned char* buffer, const unsigned char* other) const;

private:
    void encryptBlock16(const unsigned char* in, unsigned char* out) const;
    void decryptBlock16(const unsigned char* in, unsigned char* out) const;
    void encryptBlockN(const unsigned char* in, unsigned char* out);
    void decryptBlockN(const unsigned char* in, unsigned char* out);

    bool m_keyReady = false;
    uint32_t m_ke[15][8] = {};   // encryption key schedule, one row per round
    uint32_t m_kd[15][8] = {};   // decryption key schedule, rows reversed
    int m_keyLength = 0;
    int m_blockSize = 0;
    int m_rounds = 0;
    unsigned char m_chain[32] = {};
    uint32_t m_tk[8] = {};       // key words during the schedule
    uint32_t m_a[8] = {};        // state of the general block path
    uint32_t m_t[8] = {};
};

// AES-128-CBC of the whole of plain with PKCS#7 padding (1 to 16 bytes, so 16
// bytes of input give 32). key and iv must be 16 bytes; anything else gives an
// empty result.
QByteArray encryptString(const QByteArray& plain, const QByteArray& key, const QByteArray& iv);
// The inverse. Empty when the input is empty or not a multiple of 16 bytes
// long, when key or iv is not 16 bytes, or when the padding is not 1 to 16
// bytes that all hold their count (a wrong key or a damaged body).
QByteArray decryptString(const QByteArray& cipher, const QByteArray& key, const QByteArray& iv);

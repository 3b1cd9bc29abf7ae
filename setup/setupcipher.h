#pragma once
// The setup front-end's request envelope: Rijndael (AES) with the payload key as
// key and CBC chain, PKCS#7 padding, standard Base64. The setup carries its own
// cipher rather than linking the main program's; both must give the same bytes
// for the same body, as the server reads both with one key.

#include <QByteArray>

#include <cstdint>

namespace ksetup {

// Rijndael for 16-, 24- and 32-byte keys and blocks. The 16-byte block path is
// the table-driven AES of FIPS-197; the wider blocks share the tables with
// Rijndael's own row shifts. A fresh object is made for every message.
class AES {
public:
    AES();
    virtual ~AES();
    AES(const AES&) = delete;
    AES& operator=(const AES&) = delete;

    // Expands the key and keeps the chain block. Lengths other than 16, 24 or
    // 32 leave the object without a key, and the block operations do nothing.
    void makeKey(const unsigned char* key, const unsigned char* chain, int keyLength, int blockLength);
    // One block of blockLength bytes; in and out may be the same buffer.
    void encryptBlock(const unsigned char* in, unsigned char* out);
    void decryptBlock(const unsigned char* in, unsigned char* out);

    bool keyReady() const { return m_keyReady; }
    int blockLength() const { return m_blockLength; }
    int rounds() const { return m_rounds; }

private:
    static constexpr int kMaxRounds = 14;
    static constexpr int kMaxColumns = 8;

    bool m_keyReady = false;
    std::uint32_t m_ke[kMaxRounds + 1][kMaxColumns] = {};
    std::uint32_t m_kd[kMaxRounds + 1][kMaxColumns] = {};
    int m_keyLength = 0;
    int m_blockLength = 0;
    int m_rounds = 0;
    unsigned char m_chain0[32] = {};
    unsigned char m_chain[32] = {};
    std::uint32_t m_tk[kMaxColumns] = {};
    std::uint32_t m_a[kMaxColumns] = {};
    std::uint32_t m_t[kMaxColumns] = {};
};

// Length of a payload key: AES-128 key and CBC initialisation vector at once.
constexpr int kPayloadKeyLength = 16;

// AES-128-CBC of the whole plaintext with PKCS#7 padding (1 to 16 bytes), the
// key doubling as the IV. Empty when the key is not 16 bytes long.
QByteArray encryptString(const QByteArray& plain, const QByteArray& key);
// The inverse: empty for an empty or ragged input, a wrong key length, or
// padding that is not 1 to 16 bytes all equal to their count.
QByteArray decryptString(const QByteArray& cipher, const QByteArray& key);

// Standard Base64 with "=" padding and no line breaks; always true.
bool base64Encode(const QByteArray& bytes, QByteArray* out);
// Appends the decoded bytes to out. Line breaks are skipped between groups of
// four; anything else outside the alphabet, misplaced padding or a short last
// group fails and appends nothing.
bool base64Decode(const QByteArray& text, QByteArray* out);

// Base64 of the encrypted UTF-8 text; empty for an empty text or a bad key.
QByteArray encryptPayload(const QByteArray& utf8Text, const QByteArray& key);
// The same with the configured payload key (the main program's).
QByteArray encryptPayload(const QByteArray& utf8Text);

} // namespace ksetup

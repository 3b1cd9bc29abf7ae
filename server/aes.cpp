/*
 * Implements Rijndael with keys and blocks of 16, 24 or 32 bytes, plus AES-128-CBC string helpers
 * with PKCS#7 padding. Every lookup table is built at compile time by makeTables from the field
 * arithmetic in xtime and gmul, and static_asserts pin a few entries. makeKey expands the key into
 * encryption and decryption round-key rows and loads the chain. encryptBlock and decryptBlock then
 * take the unrolled 16-byte path or the general path, which keeps its state in per-object scratch
 * words. encrypt and decrypt walk whole blocks in ECB, CBC or CFB and update the chain; nothing
 * runs until makeKey has succeeded.
 */
#include "aes.h"

#include <array>
#include <cstring>

namespace {

// The Rijndael tables. They are the published ones, derived here by the
// compiler from the field arithmetic rather than typed in, so no digit can be
// wrong; nothing is computed at run time.
constexpr uint8_t xtime(uint8_t b)
{
    // Multiplies by 2 in GF(2^8): shift left, and when the top bit falls out, reduce by the AES
    // polynomial, whose low byte is 0x1b.
    return uint8_t((b << 1) ^ ((b & 0x80) ? 0x1b : 0));
}

// Shift-and-add multiplication: for each set bit of b, lowest first, XORs in the current multiple
// of a, then doubles a. Example gmul(3, 3): bit 0 gives r = 3 and a = 6; bit 1 gives r = 3 ^ 6 =
// 5.
constexpr uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t rotl8(uint8_t x, int s)
{
    return uint8_t((x << s) | (x >> (8 - s)));
}

// Packs four bytes with b0 in the top byte, the same order load32 reads from memory.
constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return (uint32_t(b0) << 24) | (uint32_t(b1) << 16) | (uint32_t(b2) << 8) | uint32_t(b3);
}

// Every table the cipher uses, built together in one constexpr instance, T.
struct Tables {
    // The S-box; si below is its inverse.
    std::array<uint8_t, 256> s{};
    std::array<uint8_t, 256> si{};
    std::array<std::array<uint32_t, 256>, 4> te{};   // encryption T-tables
    std::array<std::array<uint32_t, 256>, 4> td{};   // decryption T-tables
    std::array<std::array<uint32_t, 256>, 4> u{};    // inverse MixColumns over plain bytes
    // Round constants; 30 cover the longest schedule. With a 16-byte key and a 32-byte block there
    // are 14 rounds and 15 × 8 = 120 words, placed 4 at a time after the first 4, so 29 steps use
    // indices 0 to 28.
    std::array<uint8_t, 30> rcon{};
};

constexpr Tables makeTables()
{
    Tables t;
    // S-box: multiplicative inverse (walking the field by powers of 3 and
    // 1/3) followed by the affine transform.
    uint8_t p = 1, q = 1;
    // p steps through all 255 nonzero elements as powers of 3 (p ^ 2p is 3p), while q is divided
    // by 3 each step, so q stays the inverse of p. The loop ends when p comes back to 1.
    do {
        p = uint8_t(p ^ xtime(p));
        q = uint8_t(q ^ (q << 1));
        q = uint8_t(q ^ (q << 2));
        q = uint8_t(q ^ (q << 4));
        if (q & 0x80)
            q ^= 0x09;
        // The affine transform: q XORed with its four left rotations; the constant is added on the
        // next line.
        const uint8_t x = uint8_t(q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4));
        t.s[p] = uint8_t(x ^ 0x63);
    } while (p != 1);
    // Zero has no inverse and the loop never reaches it, so its entry is the affine constant
    // alone.
    t.s[0] = 0x63;
    // The S-box is a permutation, so every si slot is written exactly once.
    for (int i = 0; i < 256; ++i)
        t.si[t.s[i]] = uint8_t(i);
    // Each Te table folds SubBytes and one MixColumns column (coefficients 2, 1, 1, 3) into one
    // word lookup, and Te1 to Te3 are Te0 rotated a byte at a time. Example: s[0] = 0x63, 2·0x63 =
    // 0xc6, 3·0x63 = 0xa5, giving 0xc66363a5 as asserted below.
    for (int i = 0; i < 256; ++i) {
        const uint8_t s = t.s[i];
        const uint8_t s2 = gmul(s, 2), s3 = gmul(s, 3);
        t.te[0][i] = word(s2, s, s, s3);
        t.te[1][i] = word(s3, s2, s, s);
        t.te[2][i] = word(s, s3, s2, s);
        t.te[3][i] = word(s, s, s3, s2);
        // The Td tables do the same for the inverse S-box with the inverse MixColumns coefficients
        // 14, 9, 13 and 11.
        const uint8_t v = t.si[i];
        const uint8_t ve = gmul(v, 14), v9 = gmul(v, 9), vd = gmul(v, 13), vb = gmul(v, 11);
        t.td[0][i] = word(ve, v9, vd, vb);
        t.td[1][i] = word(vb, ve, v9, vd);
        t.td[2][i] = word(vd, vb, ve, v9);
        t.td[3][i] = word(v9, vd, vb, ve);
        // u applies inverse MixColumns to the raw byte, with no S-box; makeKey uses it to convert
        // the decryption round keys.
        const uint8_t x = uint8_t(i);
        const uint8_t xe = gmul(x, 14), x9 = gmul(x, 9), xd = gmul(x, 13), xb = gmul(x, 11);
        t.u[0][i] = word(xe, x9, xd, xb);
        t.u[1][i] = word(xb, xe, x9, xd);
        t.u[2][i] = word(xd, xb, xe, x9);
        t.u[3][i] = word(x9, xd, xb, xe);
    }
    // Successive powers of 2 in the field: 1, 2, 4, …, 0x80, then 0x1b once reduction starts.
    uint8_t r = 1;
    for (int i = 0; i < 30; ++i) {
        t.rcon[i] = r;
        r = xtime(r);
    }
    return t;
}

constexpr Tables T = makeTables();
// A broken generator fails the build instead of producing a wrong cipher.
static_assert(T.s[0x00] == 0x63 && T.s[0x53] == 0xed && T.s[0xff] == 0x16, "S-box");
static_assert(T.te[0][0] == 0xc66363a5u && T.td[0][0] == 0x51f4a750u, "T-tables");

const auto& S = T.s;
const auto& Si = T.si;
const auto& Te0 = T.te[0];
const auto& Te1 = T.te[1];
const auto& Te2 = T.te[2];
const auto& Te3 = T.te[3];
const auto& Td0 = T.td[0];
const auto& Td1 = T.td[1];
const auto& Td2 = T.td[2];
const auto& Td3 = T.td[3];

// ShiftRows offsets by column count (4, 6, 8): encryption, then decryption.
constexpr int kShiftEnc[3][3] = {{1, 2, 3}, {1, 2, 3}, {1, 3, 4}};
// Decryption offsets are the column count minus the encryption ones. Example for 6 columns: 6 − 1,
// 6 − 2 and 6 − 3 give 5, 4 and 3; for 8 columns they give 7, 5 and 4.
constexpr int kShiftDec[3][3] = {{3, 2, 1}, {5, 4, 3}, {7, 5, 4}};

// Big-endian, so the first input byte lands in the top byte, row 0 of the column word.
inline uint32_t load32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void store32(unsigned char* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline bool validLength(int n)
{
    return n == 16 || n == 24 || n == 32;
}

} // namespace

// Example: key 16 and block 16 give kc = 4, bc = 4, 10 rounds and 44 schedule words; a 32-byte key
// gives 14 rounds. The 15 × 8 rows of m_ke and m_kd fit the largest case.
void AES::makeKey(const unsigned char* key, const unsigned char* chain, int keyLength, int blockSize)
{
    if (!key || !validLength(keyLength) || !validLength(blockSize))
        return;
    m_keyReady = false;
    m_keyLength = keyLength;
    m_blockSize = blockSize;
    // A null chain leaves the chain zeroed.
    std::memset(m_chain, 0, sizeof m_chain);
    if (chain)
        std::memcpy(m_chain, chain, std::size_t(blockSize));

    const int kc = keyLength / 4;
    const int bc = blockSize / 4;
    m_rounds = (kc > bc ? kc : bc) + 6;
    // Clears only the rows and columns this size uses.
    for (int r = 0; r <= m_rounds; ++r)
        for (int j = 0; j < bc; ++j)
            m_ke[r][j] = m_kd[r][j] = 0;

    const int total = (m_rounds + 1) * bc;
    for (int i = 0; i < kc; ++i)
        m_tk[i] = load32(key + 4 * i);
    int t = 0;
    // place copies the current key words into consecutive slots: word t goes to row t / bc, column
    // t % bc. The decryption copy takes the mirrored row, so decryption walks its rows upward from
    // 0. It stops at total, so the last step may place only part of m_tk. Example: key 24 and
    // block 16 give 12 rounds and 52 words, so the last step places 4 of 6.
    auto place = [&]() {
        for (int j = 0; j < kc && t < total; ++j, ++t) {
            m_ke[t / bc][t % bc] = m_tk[j];
            m_kd[m_rounds - t / bc][t % bc] = m_tk[j];
        }
    };
    place();
    int rc = 0;
    while (t < total) {
        // The first new word XORs in the last word rotated by one byte, then substituted through
        // S, with the round constant in its top byte. Each later word XORs in the word before it.
        uint32_t tt = m_tk[kc - 1];
        m_tk[0] ^= word(S[(tt >> 16) & 0xff], S[(tt >> 8) & 0xff], S[tt & 0xff], S[tt >> 24])
                   ^ (uint32_t(T.rcon[rc++]) << 24);
        if (kc != 8) {
            for (int i = 1; i < kc; ++i)
                m_tk[i] ^= m_tk[i - 1];
        } else {
            // 8-word keys add a SubWord, without rotation, on the word after the middle, using the
            // middle word's predecessor.
            for (int i = 1; i < kc / 2; ++i)
                m_tk[i] ^= m_tk[i - 1];
            tt = m_tk[kc / 2 - 1];
            m_tk[kc / 2] ^= word(S[tt >> 24], S[(tt >> 16) & 0xff], S[(tt >> 8) & 0xff], S[tt & 0xff]);
            for (int i = kc / 2 + 1; i < kc; ++i)
                m_tk[i] ^= m_tk[i - 1];
        }
        place();
    }
    // Inner decryption rows pass through inverse MixColumns so the Td rounds can XOR their key
    // after the mix. Row 0 and the last row stay raw, because the first and last rounds have no
    // MixColumns.
    for (int r = 1; r < m_rounds; ++r)
        for (int j = 0; j < bc; ++j) {
            const uint32_t w = m_kd[r][j];
            m_kd[r][j] = T.u[0][w >> 24] ^ T.u[1][(w >> 16) & 0xff] ^ T.u[2][(w >> 8) & 0xff] ^ T.u[3][w & 0xff];
        }
    m_keyReady = true;
}

// Each middle round builds output column j from row 0 of column j and rows 1, 2 and 3 of columns
// j+1, j+2 and j+3 (ShiftRows), through Te, then XORs the round key. The last round uses plain S
// and no MixColumns.
void AES::encryptBlock16(const unsigned char* in, unsigned char* out) const
{
    uint32_t t0 = load32(in) ^ m_ke[0][0];
    uint32_t t1 = load32(in + 4) ^ m_ke[0][1];
    uint32_t t2 = load32(in + 8) ^ m_ke[0][2];
    uint32_t t3 = load32(in + 12) ^ m_ke[0][3];
    for (int r = 1; r < m_rounds; ++r) {
        const uint32_t* k = m_ke[r];
        const uint32_t a0 = Te0[t0 >> 24] ^ Te1[(t1 >> 16) & 0xff] ^ Te2[(t2 >> 8) & 0xff] ^ Te3[t3 & 0xff] ^ k[0];
        const uint32_t a1 = Te0[t1 >> 24] ^ Te1[(t2 >> 16) & 0xff] ^ Te2[(t3 >> 8) & 0xff] ^ Te3[t0 & 0xff] ^ k[1];
        const uint32_t a2 = Te0[t2 >> 24] ^ Te1[(t3 >> 16) & 0xff] ^ Te2[(t0 >> 8) & 0xff] ^ Te3[t1 & 0xff] ^ k[2];
        const uint32_t a3 = Te0[t3 >> 24] ^ Te1[(t0 >> 16) & 0xff] ^ Te2[(t1 >> 8) & 0xff] ^ Te3[t2 & 0xff] ^ k[3];
        // The new columns wait in a0 to a3 until all four exist, because each one reads all the
        // old columns.
        t0 = a0;
        t1 = a1;
        t2 = a2;
        t3 = a3;
    }
    const uint32_t* k = m_ke[m_rounds];
    store32(out, word(S[t0 >> 24], S[(t1 >> 16) & 0xff], S[(t2 >> 8) & 0xff], S[t3 & 0xff]) ^ k[0]);
    store32(out + 4, word(S[t1 >> 24], S[(t2 >> 16) & 0xff], S[(t3 >> 8) & 0xff], S[t0 & 0xff]) ^ k[1]);
    store32(out + 8, word(S[t2 >> 24], S[(t3 >> 16) & 0xff], S[(t0 >> 8) & 0xff], S[t1 & 0xff]) ^ k[2]);
    store32(out + 12, word(S[t3 >> 24], S[(t0 >> 16) & 0xff], S[(t1 >> 8) & 0xff], S[t2 & 0xff]) ^ k[3]);
}

// The same rounds with the shift reversed: rows 1, 2 and 3 come from columns j+3, j+2 and j+1,
// through Td and the mirrored key rows.
void AES::decryptBlock16(const unsigned char* in, unsigned char* out) const
{
    uint32_t t0 = load32(in) ^ m_kd[0][0];
    uint32_t t1 = load32(in + 4) ^ m_kd[0][1];
    uint32_t t2 = load32(in + 8) ^ m_kd[0][2];
    uint32_t t3 = load32(in + 12) ^ m_kd[0][3];
    for (int r = 1; r < m_rounds; ++r) {
        const uint32_t* k = m_kd[r];
        const uint32_t a0 = Td0[t0 >> 24] ^ Td1[(t3 >> 16) & 0xff] ^ Td2[(t2 >> 8) & 0xff] ^ Td3[t1 & 0xff] ^ k[0];
        const uint32_t a1 = Td0[t1 >> 24] ^ Td1[(t0 >> 16) & 0xff] ^ Td2[(t3 >> 8) & 0xff] ^ Td3[t2 & 0xff] ^ k[1];
        const uint32_t a2 = Td0[t2 >> 24] ^ Td1[(t1 >> 16) & 0xff] ^ Td2[(t0 >> 8) & 0xff] ^ Td3[t3 & 0xff] ^ k[2];
        const uint32_t a3 = Td0[t3 >> 24] ^ Td1[(t2 >> 16) & 0xff] ^ Td2[(t1 >> 8) & 0xff] ^ Td3[t0 & 0xff] ^ k[3];
        t0 = a0;
        t1 = a1;
        t2 = a2;
        t3 = a3;
    }
    const uint32_t* k = m_kd[m_rounds];
    store32(out, word(Si[t0 >> 24], Si[(t3 >> 16) & 0xff], Si[(t2 >> 8) & 0xff], Si[t1 & 0xff]) ^ k[0]);
    store32(out + 4, word(Si[t1 >> 24], Si[(t0 >> 16) & 0xff], Si[(t3 >> 8) & 0xff], Si[t2 & 0xff]) ^ k[1]);
    store32(out + 8, word(Si[t2 >> 24], Si[(t1 >> 16) & 0xff], Si[(t0 >> 8) & 0xff], Si[t3 & 0xff]) ^ k[2]);
    store32(out + 12, word(Si[t3 >> 24], Si[(t2 >> 16) & 0xff], Si[(t1 >> 8) & 0xff], Si[t0 & 0xff]) ^ k[3]);
}

// The general round with offsets taken modulo bc. Example: with 8 columns, column 6 reads rows 1
// to 3 from columns 7, 1 and 2. The state lives in the members m_t and m_a, so the method is not
// const and concurrent calls on one object would share it.
void AES::encryptBlockN(const unsigned char* in, unsigned char* out)
{
    const int bc = m_blockSize / 4;
    // Picks the row for 4 or 6 columns, or else the row for 8, the only other count makeKey
    // allows.
    const int* sh = kShiftEnc[bc == 4 ? 0 : bc == 6 ? 1 : 2];
    for (int i = 0; i < bc; ++i)
        m_t[i] = load32(in + 4 * i) ^ m_ke[0][i];
    for (int r = 1; r < m_rounds; ++r) {
        for (int i = 0; i < bc; ++i)
            m_a[i] = Te0[m_t[i] >> 24] ^ Te1[(m_t[(i + sh[0]) % bc] >> 16) & 0xff]
                     ^ Te2[(m_t[(i + sh[1]) % bc] >> 8) & 0xff] ^ Te3[m_t[(i + sh[2]) % bc] & 0xff] ^ m_ke[r][i];
        // Copied only after every column is computed, since each column reads the whole old state.
        std::memcpy(m_t, m_a, sizeof(uint32_t) * std::size_t(bc));
    }
    for (int i = 0; i < bc; ++i)
        store32(out + 4 * i, word(S[m_t[i] >> 24], S[(m_t[(i + sh[0]) % bc] >> 16) & 0xff],
                                  S[(m_t[(i + sh[1]) % bc] >> 8) & 0xff], S[m_t[(i + sh[2]) % bc] & 0xff])
                                 ^ m_ke[m_rounds][i]);
}

// The decryption twin of encryptBlockN, with kShiftDec, Td, Si and the mirrored key rows.
void AES::decryptBlockN(const unsigned char* in, unsigned char* out)
{
    const int bc = m_blockSize / 4;
    const int* sh = kShiftDec[bc == 4 ? 0 : bc == 6 ? 1 : 2];
    for (int i = 0; i < bc; ++i)
        m_t[i] = load32(in + 4 * i) ^ m_kd[0][i];
    for (int r = 1; r < m_rounds; ++r) {
        for (int i = 0; i < bc; ++i)
            m_a[i] = Td0[m_t[i] >> 24] ^ Td1[(m_t[(i + sh[0]) % bc] >> 16) & 0xff]
                     ^ Td2[(m_t[(i + sh[1]) % bc] >> 8) & 0xff] ^ Td3[m_t[(i + sh[2]) % bc] & 0xff] ^ m_kd[r][i];
        std::memcpy(m_t, m_a, sizeof(uint32_t) * std::size_t(bc));
    }
    for (int i = 0; i < bc; ++i)
        store32(out + 4 * i, word(Si[m_t[i] >> 24], Si[(m_t[(i + sh[0]) % bc] >> 16) & 0xff],
                                  Si[(m_t[(i + sh[1]) % bc] >> 8) & 0xff], Si[m_t[(i + sh[2]) % bc] & 0xff])
                                 ^ m_kd[m_rounds][i]);
}

// Without a key the call leaves out untouched.
void AES::encryptBlock(const unsigned char* in, unsigned char* out)
{
    if (!m_keyReady)
        return;
    if (m_blockSize == 16)
        encryptBlock16(in, out);
    else
        encryptBlockN(in, out);
}

void AES::decryptBlock(const unsigned char* in, unsigned char* out)
{
    if (!m_keyReady)
        return;
    if (m_blockSize == 16)
        decryptBlock16(in, out);
    else
        decryptBlockN(in, out);
}

// Covers m_blockSize bytes, so both buffers need a whole block.
void AES::xorBlock(unsigned char* buffer, const unsigned char* other) const
{
    for (int i = 0; i < m_blockSize; ++i)
        buffer[i] ^= other[i];
}

// Each source block is read before its output block is written, so in and out may be one buffer,
// as encryptString uses them. CBC XORs the plaintext into the chain, encrypts it in place and
// emits it. CFB emits E(chain) XOR plaintext, and that ciphertext becomes the chain.
void AES::encrypt(const unsigned char* in, unsigned char* out, std::size_t n, int mode)
{
    if (!m_keyReady || n == 0 || n % std::size_t(m_blockSize) != 0)
        return;
    const std::size_t bs = std::size_t(m_blockSize);
    for (std::size_t off = 0; off < n; off += bs) {
        const unsigned char* src = in + off;
        unsigned char* dst = out + off;
        if (mode == CBC) {
            xorBlock(m_chain, src);
            encryptBlock(m_chain, m_chain);
            std::memcpy(dst, m_chain, bs);
        } else if (mode == CFB) {
            // 32 bytes is the largest block size.
            unsigned char block[32];
            encryptBlock(m_chain, block);
            xorBlock(block, src);
            std::memcpy(dst, block, bs);
            std::memcpy(m_chain, block, bs);
        } else {
            encryptBlock(src, dst);
        }
    }
}

void AES::decrypt(const unsigned char* in, unsigned char* out, std::size_t n, int mode)
{
    if (!m_keyReady || n == 0 || n % std::size_t(m_blockSize) != 0)
        return;
    const std::size_t bs = std::size_t(m_blockSize);
    for (std::size_t off = 0; off < n; off += bs) {
        // The input block is kept first, so in and out may be one buffer.
        unsigned char src[32];
        std::memcpy(src, in + off, bs);
        unsigned char* dst = out + off;
        // Plaintext is D(ciphertext) XOR the previous ciphertext, and the chain then holds this
        // ciphertext.
        if (mode == CBC) {
            decryptBlock(src, dst);
            xorBlock(dst, m_chain);
            std::memcpy(m_chain, src, bs);
        } else if (mode == CFB) {
            // CFB runs the forward cipher in both directions: the keystream is E(previous
            // ciphertext).
            encryptBlock(m_chain, dst);
            xorBlock(dst, src);
            std::memcpy(m_chain, src, bs);
        } else {
            decryptBlock(src, dst);
        }
    }
}

QByteArray encryptString(const QByteArray& plain, const QByteArray& key, const QByteArray& iv)
{
    if (key.size() != 16 || iv.size() != 16)
        return QByteArray();
    const int len = plain.size();
    // Always 1 to 16 bytes, each holding the count. Example: 5 bytes of plain get 11 bytes of
    // 0x0b, and 16 bytes get a whole extra block of 0x10.
    const int pad = 16 - len % 16;
    // The buffer starts filled with the pad value, and the plain bytes are then copied over its
    // front.
    QByteArray buffer(len + pad, char(pad));
    std::memcpy(buffer.data(), plain.constData(), std::size_t(len));
    AES aes;
    aes.makeKey(reinterpret_cast<const unsigned char*>(key.constData()),
                reinterpret_cast<const unsigned char*>(iv.constData()), 16, 16);
    unsigned char* p = reinterpret_cast<unsigned char*>(buffer.data());
    aes.encrypt(p, p, std::size_t(buffer.size()), AES::CBC);
    return buffer;
}

QByteArray decryptString(const QByteArray& cipher, const QByteArray& key, const QByteArray& iv)
{
    const int n = cipher.size();
    if (n == 0 || n % 16 != 0 || key.size() != 16 || iv.size() != 16)
        return QByteArray();
    // Decrypts a copy in place, so cipher itself is untouched.
    QByteArray out(cipher);
    AES aes;
    aes.makeKey(reinterpret_cast<const unsigned char*>(key.constData()),
                reinterpret_cast<const unsigned char*>(iv.constData()), 16, 16);
    unsigned char* p = reinterpret_cast<unsigned char*>(out.data());
    aes.decrypt(p, p, std::size_t(n), AES::CBC);
    // The last byte gives the pad length. Example: a block ending in 03 03 03 loses 3 bytes, once
    // every one of them is checked.
    const int pad = p[n - 1];
    if (pad < 1 || pad > 16)
        return QByteArray();
    for (int i = n - pad; i < n; ++i)
        if (p[i] != pad)
            return QByteArray();
    out.truncate(n - pad);
    return out;
}

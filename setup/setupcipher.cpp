/*
 * Implements Rijndael with tables computed at compile time, AES-128-CBC string encryption with
 * PKCS#7 padding, standard Base64, and the payload envelope built on them. makeTables fills one
 * constant table set, which key expansion and both block directions read. makeKey must run before
 * encryptBlock or decryptBlock; otherwise those return without writing. encryptString and
 * decryptString make a fresh AES object for each call, key it with the 16-byte key as both key and
 * chain, and walk the buffer one block at a time. encryptPayload chains encryptString and
 * base64Encode, and its one-argument form takes the key from the server configuration.
 */
#include "setupcipher.h"

#include "server/config/serverconfig.h"

#include <array>
#include <cstring>

namespace ksetup {

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

// Multiplies by x in GF(2^8), reducing by 0x1b when the top bit falls out: xtime(0x80) gives 0x1b
// and xtime(0x57) gives 0xae.
constexpr u8 xtime(u8 a)
{
    return u8((a << 1) ^ ((a & 0x80) ? 0x1b : 0x00));
}

// Shift-and-add product in GF(2^8): each set bit of b adds the current multiple of a, which
// doubles through xtime at every step. For gmul(2, 3), r becomes 2, then a becomes 4 and r becomes
// 2 ^ 4 = 6.
constexpr u8 gmul(u8 a, u8 b)
{
    u8 r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

// Rotates a byte left; the callers pass n from 1 to 4.
constexpr u8 rotl8(u8 x, int n)
{
    return u8((x << n) | (x >> (8 - n)));
}

// n must lie in 1..31, because a shift by 32 is undefined; this is why the table loop below keeps
// k == 0 apart.
constexpr u32 ror32(u32 x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// The S-boxes, the four round tables of each direction and the round
// constants, all computed by the compiler from the field arithmetic of the
// standard, so no hand-copied constant can be wrong.
struct Tables {
    u8 s[256] = {};
    u8 si[256] = {};
    // te[k] is te[0] rotated right by 8k bits, so one lookup per state byte gives that byte's
    // share of a whole MixColumns column.
    u32 te[4][256] = {};
    u32 td[4][256] = {};
    // rcon[i] is x^(i-1) in the field and index 0 stays unused. Thirty-two entries cover the
    // highest index that key expansion asks for: with 4 key words and an 8-column block that is
    // 119 / 4 = 29.
    u8 rcon[32] = {};
};

constexpr Tables makeTables()
{
    Tables t;
    // exp/log over the generator 3 give the multiplicative inverses.
    u8 exp[256] = {};
    u8 log[256] = {};
    u8 x = 1;
    // Powers of 3 run through all 255 nonzero bytes, so exp and log form a full pair of tables;
    // log[0] is never filled.
    for (int i = 0; i < 255; ++i) {
        exp[i] = x;
        log[x] = u8(i);
        x = gmul(x, 3);
    }
    for (int a = 0; a < 256; ++a) {
        // The inverse of a is 3^(255 - log a); zero has no inverse and maps to zero. For a = 1,
        // log is 0, (255 - 0) % 255 = 0, and exp[0] = 1.
        const u8 inv = a == 0 ? 0 : exp[(255 - log[a]) % 255];
        // Affine step of the S-box: the inverse XOR its four left rotations XOR 0x63. For a = 0
        // this gives 0x63, which the static_assert below checks.
        const u8 sv = u8(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
        t.s[a] = sv;
        // si is filled as the inverse permutation, so si[s[a]] == a for every a.
        t.si[sv] = u8(a);
    }
    for (int a = 0; a < 256; ++a) {
        const u8 sv = t.s[a];
        // e is the forward column [2s, s, s, 3s] from the top byte down; d is the inverse column
        // [14, 9, 13, 11] taken over the inverse S-box value.
        const u32 e = (u32(gmul(sv, 2)) << 24) | (u32(sv) << 16) | (u32(sv) << 8) | u32(gmul(sv, 3));
        const u8 iv = t.si[a];
        const u32 d = (u32(gmul(iv, 14)) << 24) | (u32(gmul(iv, 9)) << 16) | (u32(gmul(iv, 13)) << 8)
                      | u32(gmul(iv, 11));
        for (int k = 0; k < 4; ++k) {
            // k == 0 is kept apart because ror32 by 0 would shift by 32.
            t.te[k][a] = k == 0 ? e : ror32(e, 8 * k);
            t.td[k][a] = k == 0 ? d : ror32(d, 8 * k);
        }
    }
    // r starts at 1 and doubles at each step: rcon[1] = 1, rcon[8] = 0x80 and rcon[9] =
    // xtime(0x80) = 0x1b.
    u8 r = 1;
    for (int i = 1; i < 32; ++i) {
        t.rcon[i] = r;
        r = xtime(r);
    }
    return t;
}

// The tables are constexpr, so the static_asserts that follow compare known entries during
// compilation.
constexpr Tables kT = makeTables();
static_assert(kT.s[0x00] == 0x63 && kT.s[0x53] == 0xed && kT.si[0x63] == 0x00, "S-box");
static_assert(kT.te[0][0x00] == 0xc66363a5u, "round table");

// Left shifts of rows 1, 2 and 3 for 4, 6 and 8 columns.
constexpr int shiftOf(int columns, int row)
{
    return columns == 8 ? (row == 1 ? 1 : row == 2 ? 3 : 4) : row;
}

u32 subWord(u32 w)
{
    // Applies the S-box to each byte of a key word; key expansion uses it.
    return (u32(kT.s[w >> 24]) << 24) | (u32(kT.s[(w >> 16) & 0xff]) << 16) | (u32(kT.s[(w >> 8) & 0xff]) << 8)
           | u32(kT.s[w & 0xff]);
}

u32 invMixColumn(u32 w)
{
    // td is looked up with s[byte] rather than the byte itself. td already includes the inverse
    // S-box and si[s[b]] == b, so only InvMixColumns remains.
    return kT.td[0][kT.s[w >> 24]] ^ kT.td[1][kT.s[(w >> 16) & 0xff]] ^ kT.td[2][kT.s[(w >> 8) & 0xff]]
           ^ kT.td[3][kT.s[w & 0xff]];
}

u32 loadWord(const unsigned char* p)
{
    // Big-endian: p[0] becomes the top byte, the same order as the tables' columns.
    return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]);
}

void storeWord(u32 w, unsigned char* p)
{
    p[0] = u8(w >> 24);
    p[1] = u8(w >> 16);
    p[2] = u8(w >> 8);
    p[3] = u8(w);
}

bool validLength(int n)
{
    return n == 16 || n == 24 || n == 32;
}

} // namespace

AES::AES() = default;

AES::~AES()
{
    // The schedule is the key in another form; leave nothing of it behind.
    volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(m_ke);
    for (std::size_t i = 0; i < sizeof(m_ke); ++i)
        p[i] = 0;
    p = reinterpret_cast<volatile unsigned char*>(m_kd);
    for (std::size_t i = 0; i < sizeof(m_kd); ++i)
        p[i] = 0;
}

void AES::makeKey(const unsigned char* key, const unsigned char* chain, int keyLength, int blockLength)
{
    // An invalid call returns before any member is touched, so a key set earlier stays in use.
    if (!key || !chain || !validLength(keyLength) || !validLength(blockLength))
        return;
    m_keyReady = false;
    m_keyLength = keyLength;
    m_blockLength = blockLength;
    const int nk = keyLength / 4;
    const int nb = blockLength / 4;
    // The round count is the larger word count plus six: 10 for a 16-byte key and block, 12 when
    // the larger of the two is 24 bytes, 14 when either is 32.
    m_rounds = (nk > nb ? nk : nb) + 6;
    std::memcpy(m_chain0, chain, std::size_t(blockLength));
    std::memcpy(m_chain, chain, std::size_t(blockLength));

    // Each of the rounds + 1 round keys needs nb words: 4 * 11 = 44 for AES-128, and at most 8 *
    // 15 = 120, the size of w.
    const int total = nb * (m_rounds + 1);
    u32 w[(kMaxRounds + 1) * kMaxColumns] = {};
    for (int i = 0; i < nk; ++i)
        w[i] = loadWord(key + 4 * i);
    for (int i = nk; i < total; ++i) {
        u32 temp = w[i - 1];
        // Every nk-th word is rotated by one byte, substituted and XORed with the round constant;
        // with 8 key words, the word halfway between also goes through the S-box.
        if (i % nk == 0)
            temp = subWord((temp << 8) | (temp >> 24)) ^ (u32(kT.rcon[i / nk]) << 24);
        else if (nk > 6 && i % nk == 4)
            temp = subWord(temp);
        w[i] = w[i - nk] ^ temp;
    }
    // Round r takes words r*nb through r*nb + nb - 1, so a wider block takes more of the schedule
    // in each round.
    for (int r = 0; r <= m_rounds; ++r) {
        for (int c = 0; c < nb; ++c)
            m_ke[r][c] = w[r * nb + c];
    }
    // Equivalent inverse cipher: the rounds in reverse order, inner ones
    // through InvMixColumns.
    for (int r = 0; r <= m_rounds; ++r) {
        for (int c = 0; c < nb; ++c) {
            const u32 k = m_ke[m_rounds - r][c];
            m_kd[r][c] = (r == 0 || r == m_rounds) ? k : invMixColumn(k);
        }
    }
    // The expanded words on the stack are cleared through a volatile pointer so that the stores
    // are kept.
    volatile u32* wipe = w;
    for (int i = 0; i < total; ++i)
        wipe[i] = 0;
    m_keyReady = true;
}

void AES::encryptBlock(const unsigned char* in, unsigned char* out)
{
    // Without a key, or with a null buffer, nothing is written to out.
    if (!m_keyReady || !in || !out)
        return;
    const int nb = m_blockLength / 4;
    // Column c takes row r's byte from column (c + shift) % nb, which folds ShiftRows into the
    // lookups; for 4 columns the shifts are 1, 2 and 3.
    const int s1 = shiftOf(nb, 1), s2 = shiftOf(nb, 2), s3 = shiftOf(nb, 3);
    for (int c = 0; c < nb; ++c)
        m_a[c] = loadWord(in + 4 * c) ^ m_ke[0][c];
    for (int r = 1; r < m_rounds; ++r) {
        for (int c = 0; c < nb; ++c) {
            // Each te lookup does SubBytes and MixColumns for one byte, and the round key
            // completes the round. The results go to m_t because later columns still read the old
            // m_a.
            m_t[c] = kT.te[0][m_a[c] >> 24] ^ kT.te[1][(m_a[(c + s1) % nb] >> 16) & 0xff]
                     ^ kT.te[2][(m_a[(c + s2) % nb] >> 8) & 0xff] ^ kT.te[3][m_a[(c + s3) % nb] & 0xff]
                     ^ m_ke[r][c];
        }
        std::memcpy(m_a, m_t, sizeof(u32) * std::size_t(nb));
    }
    for (int c = 0; c < nb; ++c) {
        // The last round has no MixColumns: it uses the plain S-box and the final round key.
        m_tk[c] = ((u32(kT.s[m_a[c] >> 24]) << 24) | (u32(kT.s[(m_a[(c + s1) % nb] >> 16) & 0xff]) << 16)
                   | (u32(kT.s[(m_a[(c + s2) % nb] >> 8) & 0xff]) << 8) | u32(kT.s[m_a[(c + s3) % nb] & 0xff]))
                  ^ m_ke[m_rounds][c];
    }
    // out is written only after in has been read whole at the start, so one buffer can serve as
    // both.
    for (int c = 0; c < nb; ++c)
        storeWord(m_tk[c], out + 4 * c);
}

void AES::decryptBlock(const unsigned char* in, unsigned char* out)
{
    if (!m_keyReady || !in || !out)
        return;
    const int nb = m_blockLength / 4;
    // Shifting right by s is shifting left by nb - s.
    const int s1 = nb - shiftOf(nb, 1), s2 = nb - shiftOf(nb, 2), s3 = nb - shiftOf(nb, 3);
    // m_kd[0] is the encryption's last round key, so decryption removes it first.
    for (int c = 0; c < nb; ++c)
        m_a[c] = loadWord(in + 4 * c) ^ m_kd[0][c];
    for (int r = 1; r < m_rounds; ++r) {
        for (int c = 0; c < nb; ++c) {
            // Equivalent inverse rounds: td does InvSubBytes and InvMixColumns together, followed
            // by the key that makeKey passed through InvMixColumns.
            m_t[c] = kT.td[0][m_a[c] >> 24] ^ kT.td[1][(m_a[(c + s1) % nb] >> 16) & 0xff]
                     ^ kT.td[2][(m_a[(c + s2) % nb] >> 8) & 0xff] ^ kT.td[3][m_a[(c + s3) % nb] & 0xff]
                     ^ m_kd[r][c];
        }
        std::memcpy(m_a, m_t, sizeof(u32) * std::size_t(nb));
    }
    for (int c = 0; c < nb; ++c) {
        // Final inverse round: the inverse S-box and m_kd[rounds], which is the original round key
        // 0.
        m_tk[c] = ((u32(kT.si[m_a[c] >> 24]) << 24) | (u32(kT.si[(m_a[(c + s1) % nb] >> 16) & 0xff]) << 16)
                   | (u32(kT.si[(m_a[(c + s2) % nb] >> 8) & 0xff]) << 8) | u32(kT.si[m_a[(c + s3) % nb] & 0xff]))
                  ^ m_kd[m_rounds][c];
    }
    for (int c = 0; c < nb; ++c)
        storeWord(m_tk[c], out + 4 * c);
}

QByteArray encryptString(const QByteArray& plain, const QByteArray& key)
{
    if (key.size() != kPayloadKeyLength)
        return QByteArray();
    const int n = plain.size();
    // The padding is always 1 to 16 bytes: 20 bytes of text get 12 bytes of value 12, and 32 bytes
    // get a whole block of sixteen 16s.
    const int pad = 16 - n % 16;
    QByteArray buf = plain;
    buf.append(pad, char(pad));
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    AES aes;
    aes.makeKey(k, k, 16, 16);
    unsigned char chain[16];
    std::memcpy(chain, k, 16);
    auto* p = reinterpret_cast<unsigned char*>(buf.data());
    // CBC: each block is XORed with the previous cipher block (the first with the key bytes),
    // encrypted in place, and then becomes the next chain.
    for (int off = 0; off < buf.size(); off += 16) {
        for (int i = 0; i < 16; ++i)
            p[off + i] ^= chain[i];
        aes.encryptBlock(p + off, p + off);
        std::memcpy(chain, p + off, 16);
    }
    return buf;
}

QByteArray decryptString(const QByteArray& cipher, const QByteArray& key)
{
    if (key.size() != kPayloadKeyLength || cipher.isEmpty() || cipher.size() % 16 != 0)
        return QByteArray();
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    AES aes;
    aes.makeKey(k, k, 16, 16);
    unsigned char chain[16];
    std::memcpy(chain, k, 16);
    // The output goes to a separate buffer, so the previous cipher block can still be read from
    // the input for the chain.
    QByteArray buf(cipher.size(), Qt::Uninitialized);
    const auto* in = reinterpret_cast<const unsigned char*>(cipher.constData());
    auto* out = reinterpret_cast<unsigned char*>(buf.data());
    for (int off = 0; off < cipher.size(); off += 16) {
        aes.decryptBlock(in + off, out + off);
        for (int i = 0; i < 16; ++i)
            out[off + i] ^= chain[i];
        std::memcpy(chain, in + off, 16);
    }
    // A wrong key leaves random padding: anything but 1 to 16 equal bytes is
    // refused rather than handed on as text.
    const int p = static_cast<unsigned char>(buf.at(buf.size() - 1));
    if (p < 1 || p > 16)
        return QByteArray();
    // Each of the last p bytes must equal p; a block ending in 03 03 03 loses three bytes.
    for (int i = buf.size() - p; i < buf.size(); ++i) {
        if (static_cast<unsigned char>(buf.at(i)) != p)
            return QByteArray();
    }
    buf.chop(p);
    return buf;
}

namespace {

// Index i of this text is the character for the 6-bit value i; only the first 64 characters are
// used.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet, '=' among them, decodes to -1.
constexpr std::array<signed char, 256> makeDecodeTable()
{
    std::array<signed char, 256> t{};
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[std::size_t(static_cast<unsigned char>(kAlphabet[i]))] = static_cast<signed char>(i);
    return t;
}

constexpr std::array<signed char, 256> kDecode = makeDecodeTable();

} // namespace

bool base64Encode(const QByteArray& bytes, QByteArray* out)
{
    // A null out receives nothing, and the function still returns true.
    if (!out)
        return true;
    out->clear();
    const int n = bytes.size();
    // Four characters for each started group of three bytes: 4 bytes reserve 8.
    out->reserve((n + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    int i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes make 24 bits, which are cut into four 6-bit indices starting from the top.
        const u32 v = (u32(p[i]) << 16) | (u32(p[i + 1]) << 8) | u32(p[i + 2]);
        out->append(kAlphabet[(v >> 18) & 63]);
        out->append(kAlphabet[(v >> 12) & 63]);
        out->append(kAlphabet[(v >> 6) & 63]);
        out->append(kAlphabet[v & 63]);
    }
    // With one byte left, two characters and two '=' are written: "M" (0x4d) gives indices 19 and
    // 16, so "TQ==".
    if (n - i == 1) {
        const u32 v = u32(p[i]) << 16;
        out->append(kAlphabet[(v >> 18) & 63]);
        out->append(kAlphabet[(v >> 12) & 63]);
        out->append("==");
    } else if (n - i == 2) {
        const u32 v = (u32(p[i]) << 16) | (u32(p[i + 1]) << 8);
        out->append(kAlphabet[(v >> 18) & 63]);
        out->append(kAlphabet[(v >> 12) & 63]);
        out->append(kAlphabet[(v >> 6) & 63]);
        out->append('=');
    }
    return true;
}

bool base64Decode(const QByteArray& text, QByteArray* out)
{
    QByteArray decoded;
    // Decoding goes into a local buffer, so a failure partway through leaves out untouched.
    decoded.reserve(text.size() / 4 * 3);
    const int n = text.size();
    bool padded = false;
    int i = 0;
    while (i < n) {
        const char c = text.at(i);
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        // Nothing but line breaks may follow a padded group.
        if (padded || i + 4 > n)
            return false;
        int v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = kDecode[static_cast<unsigned char>(text.at(i + k))];
        // '=' in the third place must be matched by '=' in the fourth; an '=' anywhere else
        // decodes to -1 and fails the check below.
        const bool pad3 = text.at(i + 2) == '=';
        const bool pad4 = text.at(i + 3) == '=';
        if (v[0] < 0 || v[1] < 0 || (v[2] < 0 && !pad3) || (v[3] < 0 && !pad4) || (pad3 && !pad4))
            return false;
        // The first byte always comes out, and each '=' drops one of the two that follow. "TQ=="
        // gives (19 << 2) | (16 >> 4) = 0x4d.
        decoded.append(char((v[0] << 2) | (v[1] >> 4)));
        if (!pad3)
            decoded.append(char(((v[1] & 15) << 4) | (v[2] >> 2)));
        if (!pad4)
            decoded.append(char(((v[2] & 3) << 6) | v[3]));
        // A group with '=' ends the text: any later group fails at the check above.
        padded = pad4;
        i += 4;
    }
    // With a null out the call only checks the text.
    if (out)
        out->append(decoded);
    return true;
}

QByteArray encryptPayload(const QByteArray& utf8Text, const QByteArray& key)
{
    // An empty text gives an empty result, not the single padding block that encryptString would
    // make.
    if (utf8Text.isEmpty())
        return QByteArray();
    const QByteArray cipher = encryptString(utf8Text, key);
    if (cipher.isEmpty())
        return QByteArray();
    QByteArray text;
    base64Encode(cipher, &text);
    return text;
}

QByteArray encryptPayload(const QByteArray& utf8Text)
{
    // The key comes from the server configuration and must pass isValidPayloadKey; otherwise
    // nothing is encrypted.
    const QByteArray key = kserver::serverConfig().payloadKey;
    if (!kserver::isValidPayloadKey(key))
        return QByteArray();
    return encryptPayload(utf8Text, key);
}

} // namespace ksetup

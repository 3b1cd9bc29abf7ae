/*
 * Converts between bytes and standard Base64 text with '=' padding. Encoding emits four characters
 * for each three bytes and pads the last group. Decoding uses a compile-time reverse table, where
 * −1 marks every byte outside the alphabet, including '=' and all bytes above 0x7f. It writes into
 * a local buffer that is appended to out only when the whole text is accepted.
 */
#include "base64.h"

#include <array>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> makeDecodeTable()
{
    std::array<signed char, 256> t{};
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return t;
}

constexpr std::array<signed char, 256> kDecode = makeDecodeTable();

} // namespace

bool base64Encode(const QByteArray& bytes, QByteArray& out)
{
    const int n = bytes.size();
    // Exact size, for example 5 bytes give (5 + 2) / 3 × 4 = 8 characters, so the resize drops old
    // contents and every slot is written.
    out.resize((n + 2) / 3 * 4);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    char* o = out.data();
    int i = 0;
    for (; i + 2 < n; i += 3) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    // One byte left fills two characters and then "=="; two bytes fill three characters and then
    // "=".
    if (n - i == 1) {
        const unsigned v = unsigned(in[i]) << 16;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (n - i == 2) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8);
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = '=';
    }
    return true;
}

bool base64Decode(const QByteArray& text, QByteArray& out)
{
    const int n = text.size();
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.constData());
    // An upper bound: line breaks and padding only shorten the output, and truncate trims it
    // below.
    QByteArray bytes(n / 4 * 3, Qt::Uninitialized);
    char* o = bytes.data();
    int i = 0;
    bool ended = false;   // a group with padding was the last one
    while (i < n) {
        // Line breaks are skipped only where a group would start; inside a group they fall outside
        // the alphabet and the text is refused.
        if (s[i] == '\r' || s[i] == '\n') {
            ++i;
            continue;
        }
        // After a padded group only line breaks may follow.
        if (ended || n - i < 4)
            return false;
        const int a = kDecode[s[i]], b = kDecode[s[i + 1]];
        if (a < 0 || b < 0)
            return false;
        const unsigned v = (unsigned(a) << 18) | (unsigned(b) << 12);
        // "xx==" yields one byte and "xxx=" two; '=' in either of the first two places maps to −1
        // and is refused.
        if (s[i + 2] == '=') {
            if (s[i + 3] != '=')
                return false;
            *o++ = char(v >> 16);
            ended = true;
        } else {
            const int c = kDecode[s[i + 2]];
            if (c < 0)
                return false;
            const unsigned w = v | (unsigned(c) << 6);
            if (s[i + 3] == '=') {
                *o++ = char(w >> 16);
                *o++ = char(w >> 8);
                ended = true;
            } else {
                const int d = kDecode[s[i + 3]];
                if (d < 0)
                    return false;
                const unsigned x = w | unsigned(d);
                *o++ = char(x >> 16);
                *o++ = char(x >> 8);
                *o++ = char(x);
            }
        }
        i += 4;
    }
    bytes.truncate(int(o - bytes.constData()));
    out.append(bytes);
    return true;
}

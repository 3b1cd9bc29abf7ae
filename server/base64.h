#pragma once
// Base64 (standard alphabet, "=" padding) for the cipher bytes of the server
// envelope.

#include <QByteArray>

// Replaces out with the Base64 text of bytes, without line breaks. Returns true.
bool base64Encode(const QByteArray& bytes, QByteArray& out);
// Appends the bytes of text to out. CR and LF are allowed between groups of
// four characters. Anything else outside the alphabet, padding in the wrong
// place or a last group of fewer than four characters is refused: false, and
// out is left as it was.
bool base64Decode(const QByteArray& text, QByteArray& out);

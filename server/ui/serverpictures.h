#pragma once
// The sign-in QR code arrives as text: a data URL ("data:image/png;base64,...")
// or bare Base64 of an image. These turn it into a picture, refusing texts and
// pictures beyond any QR code's size before decoding them.

#include <QPixmap>
#include <QString>

class QWidget;

// Texts longer than this are not decoded.
constexpr int kMaxQrTextLength = 2 * 1024 * 1024;
// Pictures wider or taller than this are not decoded.
constexpr int kMaxQrImageSide = 4096;

// The Base64 part: after the first ',' of a "data:" text, else the whole
// text; trimmed.
QString dataUrlBase64Payload(const QString& text);
// The format named by "data:image/<format>;", empty otherwise.
QString dataUrlImageFormat(const QString& text);
// The picture, or a null pixmap.
QPixmap pixmapFromDataUrl(const QString& text);

// Opens a server-supplied address in the browser (kplat::openUrl) when it is
// http or https with a host; the program runs with raised rights, so nothing
// else the server names is handed to the desktop.
bool openServerUrl(const QString& text);
// openServerUrl, and when nothing opened the address, a box telling the user
// "无法打开链接：<address>".
bool openServerUrlOrTell(QWidget* parent, const QString& text);

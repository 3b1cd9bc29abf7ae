#pragma once
// Writes a Windows icon file holding several sizes of one picture: 32-bit
// bitmaps with a transparency mask, and PNG data for the 256-pixel entry as
// the system expects.

#include <QImage>
#include <QList>
#include <QString>

bool writeIcon(const QString& fileName, const QList<QImage>& images, QString* error = nullptr);

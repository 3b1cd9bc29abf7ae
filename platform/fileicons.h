#pragma once
// The icon the system shows for a program or an icon file: the images of an
// executable's icon group or of a .ico file (iconreader.h), as a QIcon.
// Library kplatformgui.

#include "iconreader.h"

#include <QIcon>
#include <QImage>

namespace kplat {

// The picture of one image; null when its PNG data does not decode to the
// size its header declared.
QImage iconImage(const IconImage& image);
// Every image of the file's icon (index as in iconImagesFromResources) in one
// QIcon; a null icon when the file holds none (the caller's generic icon).
QIcon fileIcon(const QString& hostPath, int index = 0);
// The same from bytes in memory.
QIcon iconFromImages(const QList<IconImage>& images);
// The pictures of the file's icon, read and decoded on any thread (the
// icon itself is made from them on the window thread: iconFromPictures).
QList<QImage> fileIconPictures(const QString& hostPath, int index = 0);
QIcon iconFromPictures(const QList<QImage>& pictures);

} // namespace kplat

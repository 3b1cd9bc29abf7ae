#pragma once
// Icons stored in Windows files, read without trusting the file: the icon
// groups of an executable's resources (RT_GROUP_ICON naming RT_ICON images)
// and icon files (.ico). Every offset and size is checked against the bytes
// at hand, each directory is entered once along one fixed path, and images are
// bounded in number and size, so a cut, looping or oversized file gives no
// icon, never a crash or a hang. Qt Core only (the pictures themselves are
// made in fileicons.h), so the parser is fuzzed on its own.

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QVector>

namespace kplat {

// One image of an icon: decoded pixels (32-bit ARGB, premultiplied = false,
// rows top-down) for the bitmap form, or the PNG data as stored, with the
// size its header declares (checked, at most kMaxIconSide on each side).
struct IconImage {
    QSize size;
    QVector<quint32> argb;   // size.width() * size.height() pixels; empty for PNG
    QByteArray png;          // empty for bitmaps
};

constexpr int kMaxIconSide = 512;
constexpr int kMaxIconImages = 64;
// Bytes read of an executable's resource section, and of an icon file.
constexpr qint64 kMaxIconResourceBytes = 32LL * 1024 * 1024;
constexpr qint64 kMaxIconFileBytes = 8LL * 1024 * 1024;

// The images of an icon file's content; empty when it is not one.
QList<IconImage> iconImagesFromIcoBytes(const QByteArray& ico);

// Where an executable keeps its resources, from its first bytes (headers and
// section table; 64 KiB are plenty): the file offset and size of the section
// holding the resource directory and that directory's address when loaded.
struct PeResourceSpan {
    qint64 fileOffset = 0;
    qint64 size = 0;
    quint32 sectionRva = 0;     // address of the section's first byte when loaded
    quint32 directoryRva = 0;   // address of the resource directory
};
bool peResourceSpan(const QByteArray& head, qint64 fileSize, PeResourceSpan* span);

// The images of one icon group of the resource section's bytes: index >= 0
// is the index-th group in resource order, index < 0 the group whose id is
// -index (the two forms a "file,index" icon location uses).
QList<IconImage> iconImagesFromResources(const QByteArray& section, const PeResourceSpan& span, int index);

// The whole road on a file's bytes in memory (tests and the fuzz target):
// an icon file, or an executable's group.
QList<IconImage> iconImagesFromFileBytes(const QByteArray& bytes, int index);

// The road on a file: read through the layer (never a pipe; an executable's
// headers, then its resource section only, both bounded). Empty when the file
// holds no usable icon.
QList<IconImage> iconImagesFromFile(const QString& hostPath, int index);

} // namespace kplat

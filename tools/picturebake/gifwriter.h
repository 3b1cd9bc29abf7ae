#pragma once
// A small GIF89a writer for looping animations made of frames with alpha.
// Pixels more than half transparent become the transparent colour; the rest
// are laid over white and reduced to one shared palette of 255 colours by
// median cut. When the frames' visible outline never changes, each frame
// after the first stores only the pixels that changed.

#include <QImage>
#include <QList>
#include <QString>

bool writeAnimatedGif(const QString& fileName, const QList<QImage>& frames, int delayCentiseconds,
                      QString* error = nullptr);

#pragma once
// Picture and capacity helpers shared by every page: SVG and high-density
// PNG pictures drawn sharp at the widget's device pixel ratio, and the colours
// of a capacity label and bar. Byte-count texts and drive figures live in the
// engine library (kit/sizetext.h, kit/diskspace.h) and are re-exported here.

#include "kit/diskspace.h"
#include "kit/sizetext.h"

#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>

class QFileIconProvider;
class QImage;
class QLabel;
class QProgressBar;
class QWidget;

// Draws a picture (SVG through the SVG renderer, any other format through
// QIcon) for a widget at the given logical size. The drawing is made on a
// canvas ratio² times the logical size and filtered down, so thin strokes stay
// smooth. With trim, the drawing is cut to its visible pixels first (keeping
// their aspect ratio inside the size). An empty size gives a null pixmap.
QPixmap renderSvg(const QString& path, const QSize& size, QWidget* widget = nullptr, bool trim = false);
QIcon renderSvgIcon(const QString& path, const QSize& size, QWidget* widget = nullptr, bool trim = false);

// The sizes renderSvg works with for a logical size and a ratio: the pixel
// size of the result (size x ratio) and of the drawing canvas (size x ratio²),
// each rounded half away from zero.
QSize renderSvgPixelSize(const QSize& size, qreal ratio);
QSize renderSvgCanvasSize(const QSize& size, qreal ratio);

// Loads "name_2x.png" or "name_3x.png" (for ratios from 1 and from 2) when the
// resource exists, else the path itself, with the matching device pixel ratio;
// scaled to the logical size (aspect kept, the ratio kept) unless size is
// empty.
QPixmap loadHiDpiPixmap(const QString& path, const QSize& size = QSize(), QWidget* widget = nullptr);

// The variant file loadHiDpiPixmap picks for a ratio, and the ratio a picture
// file name stands for ("_3x.png" 3, "_2x.png" 2, else 1).
QString hiDpiVariantPath(const QString& path, qreal ratio);
qreal hiDpiRatioOfName(const QString& fileName);

// The smallest rectangle that holds every pixel with alpha above 0 of a
// premultiplied 32-bit ARGB image; empty when the image is fully transparent.
QRect visibleBounds(const QImage& img);

// The file-type icon provider shared by the whole process, made on first use
// (from any thread) and never freed.
QFileIconProvider& sharedFileIconProvider();

// Colours a capacity label and bar: red above 40 % used, otherwise a grey
// figure over a green bar. Sets the label's text and the bar's value (whole
// gigabytes); the caller sets the bar's maximum.
void applyDiskUsageStyle(QLabel* label, QProgressBar* bar, double usedGB, double usedFraction,
                         const QString& usedText);

// The style sheets applyDiskUsageStyle uses, for pages that build their own bars.
QString diskUsageLabelStyle(bool high);
// Keeps a label that shows the system drive's summary (systemDiskSummaryText)
// current: when the drive figures measured in the background change, a label
// still showing such a summary gets it again, with the same ending.
void followSystemDiskSummary(QLabel* label);
QString diskUsageBarStyle(bool high);

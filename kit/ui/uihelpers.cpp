/*
 * Draws pictures sharp at a widget's device pixel ratio and styles capacity widgets. renderSvg
 * draws on a canvas ratio² times the logical size, can cut the drawing to visibleBounds, then
 * filters it down to size × ratio and tags it with that ratio. loadHiDpiPixmap instead picks a _2x
 * or _3x file by name. The disk-usage helpers reset style sheets only when they differ, and
 * followSystemDiskSummary rewrites a summary label whenever the drive figures change.
 */
#include "uihelpers.h"

#include "kit/pathtext.h"
#include "platform/drivefigures.h"
#include "platform/fileicons.h"

#include "resources/resources.h"

#include <QFile>
#include <QFileIconProvider>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QSvgRenderer>
#include <QWidget>
#include <QtMath>

#include <cmath>
#include <mutex>

namespace {

// The widget's ratio when a widget is given and reports a positive one; otherwise the caller's
// fallback (1.0 from renderSvg, the application's ratio from loadHiDpiPixmap).
qreal widgetRatio(QWidget* widget, qreal fallback)
{
    if (widget) {
        const qreal r = widget->devicePixelRatioF();
        if (r > 0)
            return r;
    }
    return fallback;
}

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
int roundHalfAway(double v)
{
    return int(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

} // namespace

// Works a scan line at a time on the premultiplied ARGB data.
QRect visibleBounds(const QImage& img)
{
    const int w = img.width();
    const int h = img.height();
    // The minimums start past the last pixel and the maximums at -1, so maxX is still -1 at the
    // end only when no line had a visible pixel.
    int minX = w, maxX = -1, minY = h, maxY = -1;
    for (int y = 0; y < h; ++y) {
        // Reads each pixel as a 32-bit QRgb, so the image must be in a 32-bit format; renderSvg
        // passes ARGB32_Premultiplied.
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        int first = -1;
        for (int x = 0; x < w; ++x) {
            if (qAlpha(line[x]) > 0) {
                first = x;
                break;
            }
        }
        if (first < 0)
            continue;
        int last = first;
        // The right-hand scan stops before first, so a line with one visible pixel keeps last ==
        // first. Visible pixels at (1,0) and (2,2) give QRect(1,0,2,3).
        for (int x = w - 1; x > first; --x) {
            if (qAlpha(line[x]) > 0) {
                last = x;
                break;
            }
        }
        minX = qMin(minX, first);
        maxX = qMax(maxX, last);
        if (minY == h)
            minY = y;
        maxY = y;
    }
    if (maxX < 0)
        return QRect();
    return QRect(minX, minY, maxX - minX + 1, maxY - minY + 1);
}

namespace {

// The system's icon of a file: a program's or an icon file's own icon when it
// holds one, else the generic icon of its kind.
class SystemFileIconProvider : public QFileIconProvider {
public:
    QIcon icon(const QFileInfo& info) const override
    {
        const QString suffix = info.suffix().toLower();
        // Only existing .exe, .ico and .dll files ask the platform for their own icon; a null icon
        // falls through to the generic one.
        if ((suffix == QLatin1String("exe") || suffix == QLatin1String("ico") || suffix == QLatin1String("dll"))
            && info.isFile()) {
            const QIcon own = kplat::fileIcon(info.absoluteFilePath());
            if (!own.isNull())
                return own;
        }
        return QFileIconProvider::icon(info);
    }
    using QFileIconProvider::icon;
};

} // namespace

QFileIconProvider& sharedFileIconProvider()
{
    static std::once_flag once;
    static QFileIconProvider* provider = nullptr;
    // call_once builds the provider exactly once even when the first calls race on several
    // threads. It is never deleted, so the returned reference stays valid.
    std::call_once(once, [] { provider = new SystemFileIconProvider; });
    return *provider;
}

QSize renderSvgPixelSize(const QSize& size, qreal ratio)
{
    return QSize(roundHalfAway(size.width() * ratio), roundHalfAway(size.height() * ratio));
}

QSize renderSvgCanvasSize(const QSize& size, qreal ratio)
{
    // The drawing is made ratio times finer than the result and filtered down.
    return renderSvgPixelSize(renderSvgPixelSize(size, ratio), ratio);
}

QPixmap renderSvg(const QString& path, const QSize& size, QWidget* widget, bool trim)
{
    if (size.isEmpty())
        return QPixmap();
    kestruneInitResources();
    const qreal ratio = widgetRatio(widget, 1.0);
    const QSize pixelSize = renderSvgPixelSize(size, ratio);
    const QSize canvasSize = renderSvgCanvasSize(size, ratio);

    QImage canvas(canvasSize, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    bool rendered = false;
    // Only names ending in .svg, in any case, go through QSvgRenderer. An invalid SVG or any other
    // format is drawn by QIcon at canvas size.
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QSvgRenderer renderer(path);
        if (renderer.isValid()) {
            QPainter p(&canvas);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(canvasSize)));
            rendered = true;
        }
    }
    if (!rendered)
        canvas = QIcon(path).pixmap(canvasSize).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);

    QPixmap result;
    if (!canvas.isNull()) {
        // A fully transparent drawing has empty bounds and leaves result null, so QIcon(path) is
        // tried once more, untrimmed.
        if (trim) {
            const QRect bounds = visibleBounds(canvas);
            if (!bounds.isEmpty())
                result = QPixmap::fromImage(canvas.copy(bounds));
        } else {
            result = QPixmap::fromImage(canvas);
        }
    }
    if (result.isNull())
        result = QIcon(path).pixmap(canvasSize);
    if (result.isNull())
        return result;
    // KeepAspectRatio fits a trimmed cut inside the pixel size, so a wide cut fills the width and
    // gets less height. The ratio set afterwards makes the pixmap lay out at the logical size.
    QPixmap scaled = result.scaled(pixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

QIcon renderSvgIcon(const QString& path, const QSize& size, QWidget* widget, bool trim)
{
    return QIcon(renderSvg(path, size, widget, trim));
}

QString hiDpiVariantPath(const QString& path, qreal ratio)
{
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // With no dot, or only a leading one, there is no suffix to insert before, and the path is
    // returned as is.
    if (dot <= 0)
        return path;
    // A ratio of 1.0 already picks _2x: ":/a.png" at 1.25 becomes ":/a_2x.png". Below 1 the name
    // gets "_1x".
    const int scale = ratio >= 2.0 ? 3 : (ratio >= 1.0 ? 2 : 1);
    return QStringLiteral("%1_%2x%3").arg(path.left(dot)).arg(scale).arg(path.mid(dot));
}

qreal hiDpiRatioOfName(const QString& fileName)
{
    // Only the .png endings are recognised; any other name is tagged as 1.
    if (fileName.endsWith(QLatin1String("_3x.png"), Qt::CaseInsensitive))
        return 3.0;
    if (fileName.endsWith(QLatin1String("_2x.png"), Qt::CaseInsensitive))
        return 2.0;
    return 1.0;
}

QPixmap loadHiDpiPixmap(const QString& path, const QSize& size, QWidget* widget)
{
    kestruneInitResources();
    // Without a widget this uses the application's ratio, or 1 when there is no QGuiApplication.
    const qreal screenRatio = widgetRatio(widget, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
    QString chosen = path;
    const QString variant = hiDpiVariantPath(path, screenRatio);
    if (variant != path && QFile::exists(variant))
        chosen = variant;
    QPixmap pm;
    // A variant that exists but fails to load falls back to the plain path.
    if (!pm.load(chosen) && chosen != path) {
        chosen = path;
        pm.load(chosen);
    }
    if (pm.isNull())
        return pm;
    // The ratio comes from the file actually loaded, so a fallback to the plain path gets 1.
    const qreal ratio = hiDpiRatioOfName(chosen);
    pm.setDevicePixelRatio(ratio);
    if (!size.isEmpty()) {
        // The target size is logical: a 2x picture keeps twice the pixels,
        // so the variant stays sharp where it is shown.
        const QSize pixels(qRound(size.width() * ratio), qRound(size.height() * ratio));
        // Example: 20x20 logical with a _2x file is scaled to 40x40 pixels and tagged 2.
        pm = pm.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pm.setDevicePixelRatio(ratio);
    }
    return pm;
}

QString diskUsageLabelStyle(bool high)
{
    return high ? QStringLiteral("color: #FF6767; font-size: 14px; font-weight: bold;")
                : QStringLiteral("font-size: 14px; color: #666666; font-weight: bold;");
}

QString diskUsageBarStyle(bool high)
{
    return QStringLiteral("QProgressBar {border: none; background-color: #EEEEEE; border-radius: 0px;"
                          "text-align: center; color: transparent;}"
                          "QProgressBar::chunk {background-color: %1; }")
        .arg(high ? QStringLiteral("#FF6767") : QStringLiteral("#35B15E"));
}

void applyDiskUsageStyle(QLabel* label, QProgressBar* bar, double usedGB, double usedFraction,
                         const QString& usedText)
{
    if (!label || !bar)
        return;
    // Strictly above 0.4: exactly 40 % stays grey and green.
    const bool high = usedFraction > 0.4;
    // Refreshed at every show and change of the drive's figures: a style
    // sheet set again, even the same one, polishes the widget again.
    const QString labelStyle = diskUsageLabelStyle(high);
    if (label->styleSheet() != labelStyle)
        label->setStyleSheet(labelStyle);
    const QString barStyle = diskUsageBarStyle(high);
    if (bar->styleSheet() != barStyle)
        bar->setStyleSheet(barStyle);
    label->setText(usedText);
    // Truncates: 12.9 GB shows as 12.
    bar->setValue(int(usedGB));
}

void followSystemDiskSummary(QLabel* label)
{
    if (!label)
        return;
    // The label is the context object, so the connection ends when the label is destroyed.
    QObject::connect(kplat::DriveFigures::instance(), &kplat::DriveFigures::changed, label, [label] {
        // "C盘(系统盘)共…，可用…，<ending>"
        const QString prefix = QStringLiteral("C盘(系统盘)共");
        const QString text = label->text();
        // A label that now shows other text is left alone.
        if (!text.startsWith(prefix))
            return;
        // Everything after the second full-width comma. With fewer commas the ending is empty and
        // the label keeps its text.
        const QString ending = text.section(QChar(0xFF0C), 2);
        if (!ending.isEmpty())
            label->setText(systemDiskSummaryText(ending));
    });
}

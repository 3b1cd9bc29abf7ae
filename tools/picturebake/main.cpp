// Bakes the program's pictures at build time: every raster picture (PNG in
// its density variants, looping GIF, Windows icon) is drawn from an SVG source
// with Qt's SVG renderer, and a Qt resource file lists them together with the
// SVG pictures that ship as they are.
//
// kpicturebake --manifest pictures.txt --svg-dir images --artwork-dir artwork --out DIR
//
// Manifest lines ("#" starts a comment):
//   png <source.svg> <W>x<H> <file>=<scale>... [qrc=<name>] [prefix=/<folder>]
//   gif <layer.svg[:rotate|:pulse]>,... <W>x<H> frames=<n> delay=<centiseconds> <file>=<scale>...
//   ico <source.svg> <file> sizes=<n>,<n>...
// <W>x<H> is the logical size; each output is drawn at that size times its
// scale. Outputs go to the "pictures" resource file under "/images" unless
// qrc= and prefix= say otherwise.

#include "gifwriter.h"
#include "icowriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>
#include <QtMath>

#include <cstdio>

namespace {

// main refuses to run unless all four values are non-empty.
struct Options {
    QString manifest;
    QString svgDir;
    QString artworkDir;
    QString outDir;
};

// resource file name -> prefix -> alias -> file on disk
using QrcMap = QMap<QString, QMap<QString, QMap<QString, QString>>>;

// Only prints to standard error; callers decide whether to stop or carry on.
void fail(const QString& message)
{
    std::fprintf(stderr, "kpicturebake: %s\n", qPrintable(message));
}

// Draws one SVG stretched over the whole pixel size onto a transparent canvas, with the given
// opacity and rotation. On an unreadable SVG it reports the error, sets *ok to false and returns
// the blank canvas. It never sets *ok to true, so callers start it at true.
QImage renderLayer(const QString& file, const QSize& pixels, double angle, double opacity, bool* ok)
{
    QImage img(pixels, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QSvgRenderer r(file);
    if (!r.isValid()) {
        fail(QStringLiteral("cannot read %1").arg(file));
        *ok = false;
        return img;
    }
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(opacity);
    // Angles near zero skip the transform. Otherwise the centre is moved to the origin, rotated
    // and moved back, so the picture turns in place.
    if (!qFuzzyIsNull(angle)) {
        p.translate(pixels.width() / 2.0, pixels.height() / 2.0);
        p.rotate(angle);
        p.translate(-pixels.width() / 2.0, -pixels.height() / 2.0);
    }
    r.render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
    return img;
}

// Accepts only "<W>x<H>" with a lower-case x, two integers and both sides positive. "32x24" gives
// 32 by 24, while "0x10", "32X24" and "32" fail; the last two leave *size untouched.
bool parseSize(const QString& text, QSize* size)
{
    const QStringList wh = text.split(QLatin1Char('x'));
    bool okW = false, okH = false;
    if (wh.size() == 2)
        *size = QSize(wh[0].toInt(&okW), wh[1].toInt(&okH));
    return okW && okH && !size->isEmpty();
}

// Rounds each side: 25x25 at scale 1.5 is 37.5, which gives 38x38.
QSize scaled(const QSize& s, double scale)
{
    return QSize(qRound(s.width() * scale), qRound(s.height() * scale));
}

// Builds <out>/<qrc><prefix>/<name> and creates the folder. The prefix's leading slash is what
// separates it from the resource file name, so "pictures" and "/images" give out/pictures/images.
QString outputPath(const Options& o, const QString& qrc, const QString& prefix, const QString& name)
{
    const QString dir = QDir(o.outDir).filePath(qrc + prefix);
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
}

// Bakes one manifest line into files and records each one under its alias in qrc. Returns false at
// the first failure; outputs written before it stay recorded.
bool bakeLine(const Options& o, const QStringList& tokens, QrcMap* qrc)
{
    const QString kind = tokens.value(0);
    QString qrcName = QStringLiteral("pictures");
    QString prefix = QStringLiteral("/images");
    QMap<QString, QString> keys;
    QList<QPair<QString, double>> outputs;
    // Only tokens with "=" are read here; positional tokens are taken by index below. qrc= and
    // prefix= apply to every output on the line wherever they stand. Any other key is an output
    // whose value becomes its scale, or 0 when it is not a number.
    for (int i = 1; i < tokens.size(); ++i) {
        const QString& t = tokens[i];
        const int eq = t.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString k = t.left(eq);
        const QString v = t.mid(eq + 1);
        if (k == QLatin1String("qrc"))
            qrcName = v;
        else if (k == QLatin1String("prefix"))
            prefix = v;
        else if (k == QLatin1String("frames") || k == QLatin1String("delay") || k == QLatin1String("sizes"))
            keys.insert(k, v);
        else
            outputs.append({k, v.toDouble()});
    }
    // A second output with the same alias under the same resource file and prefix replaces the
    // first, as QMap::insert does.
    const auto record = [&](const QString& name, const QString& file) {
        (*qrc)[qrcName][prefix].insert(name, file);
    };

    if (kind == QLatin1String("png")) {
        QSize size;
        // Needs the kind, source, size and at least one more token.
        if (tokens.size() < 4 || !parseSize(tokens[2], &size)) {
            fail(QStringLiteral("bad png line: %1").arg(tokens.join(QLatin1Char(' '))));
            return false;
        }
        const QString source = QDir(o.artworkDir).filePath(tokens[1]);
        for (const auto& out : outputs) {
            bool ok = true;
            const QImage img = renderLayer(source, scaled(size, out.second), 0, 1, &ok);
            const QString file = outputPath(o, qrcName, prefix, out.first);
            if (!ok || !img.save(file, "PNG")) {
                fail(QStringLiteral("cannot write %1").arg(file));
                return false;
            }
            record(out.first, file);
        }
        return true;
    }
    if (kind == QLatin1String("gif")) {
        QSize size;
        if (tokens.size() < 4 || !parseSize(tokens[2], &size)) {
            fail(QStringLiteral("bad gif line: %1").arg(tokens.join(QLatin1Char(' '))));
            return false;
        }
        // Missing or non-numeric values become 0 through toInt and are raised to the minimum of 1
        // frame and 2 centiseconds.
        const int frames = qMax(1, keys.value(QStringLiteral("frames"), QStringLiteral("24")).toInt());
        const int delay = qMax(2, keys.value(QStringLiteral("delay"), QStringLiteral("4")).toInt());
        const QStringList layers = tokens[1].split(QLatin1Char(','));
        for (const auto& out : outputs) {
            const QSize pixels = scaled(size, out.second);
            QList<QImage> images;
            for (int f = 0; f < frames; ++f) {
                // Phase runs over [0, 1), so the last frame stops short of the first and the loop
                // repeats no frame. With 24 frames, frame 6 has phase 0.25: a rotate layer turns
                // 90 degrees and a pulse layer has opacity 0.55 + 0.45 * cos(pi / 2) = 0.55. Frame
                // 12 gives a pulse opacity of 0.1.
                const double phase = double(f) / frames;
                QImage frame(pixels, QImage::Format_ARGB32_Premultiplied);
                frame.fill(Qt::transparent);
                QPainter p(&frame);
                // Layers are drawn in list order, each over the ones before. A layer with no mode,
                // or another word after the colon, is drawn still and opaque.
                for (const QString& layer : layers) {
                    const QStringList parts = layer.split(QLatin1Char(':'));
                    const QString mode = parts.value(1);
                    const double angle = mode == QLatin1String("rotate") ? 360.0 * phase : 0.0;
                    const double opacity = mode == QLatin1String("pulse")
                        ? 0.55 + 0.45 * std::cos(2 * M_PI * phase) : 1.0;
                    bool ok = true;
                    const QImage img = renderLayer(QDir(o.artworkDir).filePath(parts.value(0)), pixels,
                                                   angle, opacity, &ok);
                    // renderLayer has already reported this layer's failure.
                    if (!ok)
                        return false;
                    p.drawImage(0, 0, img);
                }
                p.end();
                images.append(frame);
            }
            const QString file = outputPath(o, qrcName, prefix, out.first);
            QString error;
            if (!writeAnimatedGif(file, images, delay, &error)) {
                fail(QStringLiteral("cannot write %1: %2").arg(file, error));
                return false;
            }
            record(out.first, file);
        }
        return true;
    }
    if (kind == QLatin1String("ico")) {
        if (tokens.size() < 4) {
            fail(QStringLiteral("bad ico line: %1").arg(tokens.join(QLatin1Char(' '))));
            return false;
        }
        const QString source = QDir(o.artworkDir).filePath(tokens[1]);
        QList<QImage> images;
        // Each size gives a square rendering, and a non-numeric or non-positive size fails the
        // line. An empty sizes list fails at the write step below.
        for (const QString& s : keys.value(QStringLiteral("sizes")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = true;
            const int n = s.toInt();
            images.append(renderLayer(source, QSize(n, n), 0, 1, &ok).convertToFormat(QImage::Format_ARGB32));
            if (!ok || n <= 0)
                return false;
        }
        const QString file = outputPath(o, qrcName, prefix, tokens[2]);
        QString error;
        if (images.isEmpty() || !writeIcon(file, images, &error)) {
            fail(QStringLiteral("cannot write %1: %2").arg(file, error));
            return false;
        }
        record(tokens[2], file);
        return true;
    }
    fail(QStringLiteral("unknown line kind: %1").arg(kind));
    return false;
}

// Each prefix becomes a qresource element and each alias a file element, in QMap key order, so the
// output is sorted and the same on every run. Paths are made absolute so rcc finds them wherever
// the resource file lies.
bool writeQrc(const QString& fileName, const QMap<QString, QMap<QString, QString>>& prefixes)
{
    QString text;
    QTextStream s(&text);
    s << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n";
    for (auto p = prefixes.cbegin(); p != prefixes.cend(); ++p) {
        s << "  <qresource prefix=\"" << p.key() << "\">\n";
        for (auto f = p.value().cbegin(); f != p.value().cend(); ++f)
            s << "    <file alias=\"" << f.key().toHtmlEscaped() << "\">"
              << QFileInfo(f.value()).absoluteFilePath().toHtmlEscaped() << "</file>\n";
        s << "  </qresource>\n";
    }
    s << "</RCC>\n";
    s.flush();
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(text.toUtf8()) >= 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // Text in the drawings needs fonts, which need a GUI application; no
    // display is involved.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    Options o;
    const QStringList args = app.arguments();
    // Arguments are read as flag and value pairs. Unknown flags are skipped together with their
    // value, and a last flag with no value is ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--manifest"))
            o.manifest = args[i + 1];
        else if (args[i] == QLatin1String("--svg-dir"))
            o.svgDir = args[i + 1];
        else if (args[i] == QLatin1String("--artwork-dir"))
            o.artworkDir = args[i + 1];
        else if (args[i] == QLatin1String("--out"))
            o.outDir = args[i + 1];
    }
    if (o.manifest.isEmpty() || o.svgDir.isEmpty() || o.artworkDir.isEmpty() || o.outDir.isEmpty()) {
        fail(QStringLiteral("usage: kpicturebake --manifest F --svg-dir D --artwork-dir D --out D"));
        // Exit code 2 marks a usage error, 1 a failed line or file.
        return 2;
    }
    QFile mf(o.manifest);
    if (!mf.open(QIODevice::ReadOnly | QIODevice::Text)) {
        fail(QStringLiteral("cannot read %1").arg(o.manifest));
        return 1;
    }
    QDir().mkpath(o.outDir);

    QrcMap qrc;
    // Shipped SVGs go in first, sorted by name, under their file names in pictures:/images, so a
    // manifest output with the same alias there replaces one of them.
    const QStringList svgs = QDir(o.svgDir).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    for (const QString& name : svgs)
        qrc[QStringLiteral("pictures")][QStringLiteral("/images")].insert(name, QDir(o.svgDir).filePath(name));

    bool ok = true;
    int lineNo = 0;
    while (!mf.atEnd()) {
        ++lineNo;
        QString line = QString::fromUtf8(mf.readLine());
        // A "#" anywhere cuts off the rest of the line, and simplified() folds runs of whitespace
        // so that splitting on single spaces works.
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        const QStringList tokens = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (tokens.isEmpty())
            continue;
        // The run carries on after a failed line so the other lines are still baked; the exit code
        // still reports the failure.
        if (!bakeLine(o, tokens, &qrc)) {
            fail(QStringLiteral("%1:%2 failed").arg(o.manifest).arg(lineNo));
            ok = false;
        }
    }
    // Resource files are written even after failures, one for each resource file name, as
    // <name>.qrc in the output folder.
    for (auto it = qrc.cbegin(); it != qrc.cend(); ++it) {
        const QString file = QDir(o.outDir).filePath(it.key() + QStringLiteral(".qrc"));
        if (!writeQrc(file, it.value())) {
            fail(QStringLiteral("cannot write %1").arg(file));
            ok = false;
        }
    }
    return ok ? 0 : 1;
}

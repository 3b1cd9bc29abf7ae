/*
 * Makes the 96-pixel picture tiles of the WeChat result in two stages. An image is decoded off the
 * GUI thread on a pool of two threads, and the pixmap is built on the GUI thread. A file with no
 * decoded image falls back to the shell thumbnail, then the file icon, then a grey square. Each
 * tile stacks its children by hand: picture, caption strip, hover overlay with two buttons, check
 * box and caption on top. loadThumbnail ties the stages together by posting the decode and
 * queueing its result back through qApp.
 */
#include "wechatthumbitemwidget.h"

#include "kit/ui/checkindicatorstyle.h"
#include "kit/ui/uihelpers.h"
#include "platform/thumbnails.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmapCache>
#include <QPointer>
#include <QRunnable>
#include <QScreen>
#include <QThreadPool>
#include <QToolButton>

#include <cmath>

namespace {

// Decoding runs on two threads of its own, so a screen of tiles never holds
// up the window and never takes every core.
QThreadPool* thumbnailPool()
{
    // Built once, on the first call, and parented to qApp, so the pool lives as long as the
    // application and every tile shares it.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool(qApp);
        p->setMaxThreadCount(2);
        return p;
    }();
    return pool;
}

// Normal, hover and pressed states use the same colours, so the buttons keep one look in every
// state.
const char* const kButtonStyle =
    "QToolButton{background:#FFFFFF;color:#111111;border:1px solid #DDE7DF;border-radius:9px;padding:0;}"
    "QToolButton:hover{background:#FFFFFF;color:#111111;border:1px solid #DDE7DF;}"
    "QToolButton:pressed{background:#FFFFFF;color:#111111;border:1px solid #DDE7DF;}";

} // namespace

bool isImageFile(const QString& path)
{
    static const QStringList suffixes = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                         QStringLiteral("bmp"), QStringLiteral("gif"),  QStringLiteral("webp"),
                                         QStringLiteral("heic")};
    // QFileInfo::suffix is the text after the last dot, lower-cased here, so "a.JPG" matches and
    // "a.tar.gz" is checked as "gz".
    return suffixes.contains(QFileInfo(path).suffix().toLower());
}

qreal thumbnailDevicePixelRatio()
{
    qreal ratio = 1.0;
    // Without an application object no screen is asked, so the ratio stays 1; qMax also lifts any
    // ratio below 1 up to 1.
    if (qApp)
        if (QScreen* screen = QGuiApplication::primaryScreen())
            ratio = screen->devicePixelRatio();
    return qMax<qreal>(1.0, ratio);
}

QSize thumbnailPixelSize(const QSize& logical, qreal ratio)
{
    // Each side is rounded and kept at least 1: 96 at ratio 1.25 gives 120, at 1.5 gives 144, and
    // a zero side still gives 1.
    return QSize(qMax(1, int(std::lround(logical.width() * ratio))),
                 qMax(1, int(std::lround(logical.height() * ratio))));
}

QImage decodeWeChatImage(const QString& path, const QSize& pixelSize, qint64 maxPixels)
{
    if (!isImageFile(path))
        return QImage();
    // A photo of a few megabytes is normal; a file far beyond that, or a
    // header that promises gigapixels, is not decoded for a 96-pixel tile.
    const QFileInfo fi(path);
    if (!fi.isFile() || fi.size() > kMaxThumbnailFileBytes)
        return QImage();
    QImageReader reader(path);
    // The format comes from the bytes, so a file whose suffix does not match its content still
    // decodes.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    // The size comes from the header, before any pixel is read: 12000 × 9000 is 108 million
    // pixels, which is over the 100 million limit, so nothing is decoded.
    if (!full.isValid() || full.isEmpty() || qint64(full.width()) * full.height() > maxPixels)
        return QImage();
    if (reader.supportsOption(QImageIOHandler::ScaledSize)) {
        // The image is scaled to cover the square. For example, 4000 × 3000 toward 144 × 144 gives
        // 192 × 144. It is only set when it shrinks the image, so small images are never enlarged.
        const QSize scaled = full.scaled(pixelSize, Qt::KeepAspectRatioByExpanding);
        if (scaled.width() < full.width())
            reader.setScaledSize(scaled);
    }
    return reader.read();
}

QPixmap finishWeChatThumbnail(const QImage& decoded, const QString& path, const QSize& logical, qreal ratio)
{
    ratio = qMax<qreal>(1.0, ratio);
    const QSize px = thumbnailPixelSize(logical, ratio);
    QPixmap pm;
    if (!decoded.isNull())
        pm = QPixmap::fromImage(decoded);
    if (pm.isNull()) {
        // The key holds the pixel size as well as the path, so thumbnails made for different
        // screen ratios are cached apart.
        const QString key = QStringLiteral("wechat-thumb:%1:%2x%3").arg(path).arg(px.width()).arg(px.height());
        if (!QPixmapCache::find(key, &pm)) {
            const QImage shell = kplat::shellThumbnail(path, px);
            if (!shell.isNull()) {
                pm = QPixmap::fromImage(shell);
                if (!pm.isNull())
                    QPixmapCache::insert(key, pm);
            }
        }
    }
    if (pm.isNull()) {
        const QIcon icon = sharedFileIconProvider().icon(QFileInfo(path));
        if (!icon.isNull())
            pm = icon.pixmap(px);
    }
    if (pm.isNull()) {
        pm = QPixmap(px);
        pm.fill(QColor(QStringLiteral("#EDEDED")));
    }
    // The ratio is reset to 1 before scaling, so scaled() works in device pixels. Setting it back
    // afterwards makes the pixmap paint at its logical size, 96 points for 144 pixels at ratio
    // 1.5.
    pm.setDevicePixelRatio(1.0);
    pm = pm.scaled(px, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    pm.setDevicePixelRatio(ratio);
    return pm;
}

QPixmap loadWeChatThumbnail(const QString& path, const QSize& logical, qreal ratio)
{
    ratio = qMax<qreal>(1.0, ratio);
    // Decoding aims at the device-pixel size, not the logical one, so the image stays sharp on
    // high-density screens.
    return finishWeChatThumbnail(decodeWeChatImage(path, thumbnailPixelSize(logical, ratio)), path, logical, ratio);
}

QPixmap loadWeChatThumbnail(const QString& path, const QSize& logical)
{
    return loadWeChatThumbnail(path, logical, thumbnailDevicePixelRatio());
}

// ---------------------------------------------------------------- the tile

WeChatThumbItemWidget::WeChatThumbItemWidget(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("wechatThumbItem"));
    setFixedSize(kSide, kSide);
    setStyleSheet(QStringLiteral(
        "QFrame#wechatThumbItem{background:#FFFFFF;border:none;border-radius:4px;}"
        "QToolButton{background:#FFFFFF;border:1px solid #DDE7DF;border-radius:12px;color:#111111;padding:0 10px;}"
        "QToolButton:hover{background:#FFFFFF;color:#111111;border:1px solid #DDE7DF;}"
        "QToolButton:pressed{background:#FFFFFF;color:#111111;border:1px solid #DDE7DF;}"));

    m_pictureLabel = new QLabel(this);
    m_pictureLabel->setGeometry(0, 0, kSide, kSide);
    m_pictureLabel->setAlignment(Qt::AlignCenter);
    m_pictureLabel->setStyleSheet(QStringLiteral("background:#EEF4EF;border:none;border-radius:4px;"));

    // Geometry is set by hand, with no layout. Each later child would cover the earlier ones,
    // which is why the constructor ends by raising the check box and the caption.
    m_checkBox = new QCheckBox(this);
    m_checkBox->setGeometry(6, 6, 20, 20);
    installCheckIndicatorStyle(m_checkBox);
    m_checkBox->setStyleSheet(QStringLiteral(
        "QCheckBox { background:transparent; border:none; }QCheckBox::indicator { width:15px; height:15px; }"));

    m_strip = new QWidget(this);
    // The strip is the bottom 24 pixels (72 + 24 = 96), where the caption sits.
    m_strip->setGeometry(0, 72, kSide, 24);
    m_strip->setStyleSheet(QStringLiteral("background:transparent;border:none;"));

    m_caption = new QLabel(this);
    m_caption->setGeometry(8, 74, 80, 20);
    m_caption->setStyleSheet(
        QStringLiteral("color:#FFFFFF;font-size:12px;font-weight:600;background:transparent;border:none;"));

    m_overlay = new QWidget(this);
    m_overlay->setGeometry(0, 0, kSide, kSide);
    m_overlay->setStyleSheet(QStringLiteral("background:rgba(0,0,0,72);border:none;border-radius:4px;"));
    m_overlay->hide();
    auto* row = new QHBoxLayout(m_overlay);
    row->setContentsMargins(0, 0, 0, 2);
    row->setSpacing(6);
    row->addStretch();
    auto makeButton = [this, row](const QString& text) {
        auto* b = new QToolButton(m_overlay);
        b->setText(text);
        b->setFixedSize(46, 18);
        b->setAutoRaise(false);
        b->setStyleSheet(QString::fromLatin1(kButtonStyle));
        b->setCursor(Qt::PointingHandCursor);
        row->addWidget(b, 0, Qt::AlignBottom);
        return b;
    };
    m_openButton = makeButton(QStringLiteral("打开"));
    m_folderButton = makeButton(QStringLiteral("目录"));

    m_checkBox->raise();
    m_caption->raise();
}

WeChatThumbItemWidget::~WeChatThumbItemWidget() = default;

void WeChatThumbItemWidget::setPixmap(const QPixmap& pixmap)
{
    m_picture = pixmap;
    // A null pixmap leaves hasPicture false, so callers can tell that no picture has arrived yet.
    m_hasPicture = !pixmap.isNull();
    m_pictureLabel->setPixmap(pixmap);
}

void WeChatThumbItemWidget::setChecked(bool checked)
{
    m_checkBox->setChecked(checked);
}

void WeChatThumbItemWidget::setCaption(const QString& text)
{
    m_caption->setText(text);
}

void WeChatThumbItemWidget::loadThumbnail(const QString& path)
{
    const QSize logical(kSide, kSide);
    const qreal ratio = thumbnailDevicePixelRatio();
    // A file that is not an image needs no decode, so stage two runs at once on the GUI thread,
    // where QPixmap must be built.
    if (!isImageFile(path)) {
        setPixmap(finishWeChatThumbnail(QImage(), path, logical, ratio));
        return;
    }
    QPointer<WeChatThumbItemWidget> self(this);
    const QSize px = thumbnailPixelSize(logical, ratio);
    // Everything is captured by value. The worker never touches the tile, only the QPointer copy,
    // and that copy is read only on the GUI thread.
    thumbnailPool()->start(QRunnable::create([self, path, px, logical, ratio] {
        const QImage decoded = decodeWeChatImage(path, px);
        // qApp lives longer than any tile; the tile is looked at only on the
        // GUI thread, where it may be gone by then.
        QMetaObject::invokeMethod(
            qApp,
            [self, decoded, path, logical, ratio] {
                // A tile deleted while its decode ran leaves the pointer null, and the result is
                // dropped.
                if (self)
                    self->setPixmap(finishWeChatThumbnail(decoded, path, logical, ratio));
            },
            Qt::QueuedConnection);
    }));
}

void WeChatThumbItemWidget::enterEvent(QEvent* event)
{
    m_overlay->show();
    m_caption->hide();
    // The overlay is shown above the check box, so the check box is raised again to stay visible
    // and clickable.
    m_checkBox->raise();
    QFrame::enterEvent(event);
}

void WeChatThumbItemWidget::leaveEvent(QEvent* event)
{
    m_overlay->hide();
    m_caption->show();
    // The caption is raised again so it stays above the overlay the next time the overlay appears.
    m_caption->raise();
    QFrame::leaveEvent(event);
}

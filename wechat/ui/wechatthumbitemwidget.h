#pragma once
// A 96 × 96 tile of the WeChat result's picture-like categories: the file's
// thumbnail, a check box, its size, and on hover "打开" and "目录".
//
// Thumbnails: an image file is decoded here (its EXIF orientation applied,
// shrunk while decoding); any other file, or an image that cannot be decoded,
// gets the shell's cached thumbnail, then the file-type icon, then a grey
// square. Images whose header announces more pixels than kMaxThumbnailPixels,
// or files larger than kMaxThumbnailFileBytes, are not decoded at all.

#include <QFrame>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

class QCheckBox;
class QLabel;
class QToolButton;

// Limits above which an image is not decoded for its thumbnail.
constexpr qint64 kMaxThumbnailPixels = 100LL * 1000 * 1000;
constexpr qint64 kMaxThumbnailFileBytes = 200LL * 1024 * 1024;

// The suffix names a picture the tile decodes itself.
bool isImageFile(const QString& path);

// The device pixel ratio the thumbnails are made for: the primary screen's,
// never below 1.
qreal thumbnailDevicePixelRatio();
// The pixel size of a logical size at a ratio (each side rounded, at least 1).
QSize thumbnailPixelSize(const QSize& logical, qreal ratio);

// Stage one (any thread): an image file decoded and shrunk towards pixelSize
// (keeping its aspect ratio, covering the size); null for a file that is no
// image, unreadable, or larger than the limits (maxPixels as announced by
// its header).
QImage decodeWeChatImage(const QString& path, const QSize& pixelSize, qint64 maxPixels = kMaxThumbnailPixels);
// Stage two (GUI thread): the decoded image, else the shell's thumbnail
// (remembered in QPixmapCache under "wechat-thumb:<path>:<w>x<h>"), else the
// file-type icon, else a "#EDEDED" square; scaled to cover the logical size
// at the ratio, never null.
QPixmap finishWeChatThumbnail(const QImage& decoded, const QString& path, const QSize& logical, qreal ratio);
// Both stages at once, on the GUI thread.
QPixmap loadWeChatThumbnail(const QString& path, const QSize& logical);
QPixmap loadWeChatThumbnail(const QString& path, const QSize& logical, qreal ratio);

class WeChatThumbItemWidget : public QFrame {
    Q_OBJECT
public:
    static constexpr int kSide = 96;

    explicit WeChatThumbItemWidget(QWidget* parent = nullptr);
    ~WeChatThumbItemWidget() override;

    void setPixmap(const QPixmap& pixmap);
    void setChecked(bool checked);
    void setCaption(const QString& text);
    // Decodes the file's picture on a pool thread and shows it when ready;
    // until then the tile shows its plain background. Files that need no
    // decoding get their picture at once.
    void loadThumbnail(const QString& path);

    bool hasPicture() const { return m_hasPicture; }
    QPixmap pixmap() const { return m_picture; }
    QCheckBox* checkBox() const { return m_checkBox; }
    QToolButton* openButton() const { return m_openButton; }
    QToolButton* folderButton() const { return m_folderButton; }
    QLabel* captionLabel() const { return m_caption; }
    QWidget* hoverOverlay() const { return m_overlay; }

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QLabel* m_pictureLabel = nullptr;
    QCheckBox* m_checkBox = nullptr;
    QWidget* m_strip = nullptr;
    QLabel* m_caption = nullptr;
    QWidget* m_overlay = nullptr;
    QToolButton* m_openButton = nullptr;
    QToolButton* m_folderButton = nullptr;
    QPixmap m_picture;
    bool m_hasPicture = false;
};

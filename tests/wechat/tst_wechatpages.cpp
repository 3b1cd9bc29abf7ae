// The WeChat cleaner's views, offscreen: thumbnails and their fallbacks, the
// tile, the result view's cards, batches and selection, and the page's scan,
// cache and clean with its dialogs.

#include "kit/pathtext.h"
#include "kit/sizetext.h"
#include "kit/ui/uihelpers.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/thumbnails.h"
#include "resources/resources.h"
#include "store/cachetables.h"
#include "store/datamanager.h"
#include "tests/support/modalhand.h"
#include "tests/support/testmachine.h"
#include "tests/support/testserver.h"
#include "wechat/ui/wechatcleanresultwidget.h"
#include "wechat/ui/wechatcleanwidget.h"
#include "wechat/ui/wechatthumbitemwidget.h"
#include "wechat/wechatscan.h"
#include "wechattest.h"

#include <QCheckBox>
#include <QFileIconProvider>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPixmapCache>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest>

using ktest::ModalHand;
using namespace wechattest;

namespace {

// A Windows-style root below which every test file is placed. m.path turns such a path into one
// the test machine holds, and the views show it back in this form, as the tooltip check further
// down expects.
const QString kRoot = QStringLiteral("C:\\Users\\tester\\Documents\\WeChat Files");

// A result with the six categories, n files (that exist nowhere) in one.
WeChatCleanScanResult resultWith(const QString& key, int n, qint64 size = 1000)
{
    // One category for each entry of weChatCategoryOrder. An empty or unknown key leaves them all
    // empty. The sizes rise by one per file, so n = 19 at the default size gives 1000 up to 1018.
    WeChatCleanScanResult r;
    for (const QString& k : weChatCategoryOrder()) {
        WeChatCategory c = makeWeChatCategory(k);
        if (k == key)
            for (int i = 0; i < n; ++i)
                c.files << entry(QStringLiteral("/nowhere/%1/f%2.jpg").arg(k).arg(i), size + i, false);
        r.categories << c;
    }
    return r;
}

// Finds the select-all box of an opened category body. It returns nullptr when the body has none,
// and the callers that dereference the result rely on one being there.
QCheckBox* selectAllBox(QWidget* body)
{
    for (QCheckBox* b : body->findChildren<QCheckBox*>())
        if (b->text() == QStringLiteral("全选"))
            return b;
    return nullptr;
}

// Converts to one fixed format, so pixel reads and image comparisons do not depend on the pixmap's
// native format.
QImage imageOf(const QPixmap& pm)
{
    return pm.toImage().convertToFormat(QImage::Format_ARGB32);
}

// The icon stage of a file's thumbnail, as the loader makes it at ratio 1.
QImage iconStage(const QString& path)
{
    // Asks for the file's icon at 96 x 96 and scales it to cover 96 x 96 while keeping its aspect.
    // The fallback tests compare the loader's result against this image exactly.
    const QPixmap pm = sharedFileIconProvider().icon(QFileInfo(path)).pixmap(QSize(96, 96));
    return imageOf(pm.scaled(96, 96, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
}

// Creates the parent folders first. The transformation is written into the file, so a JPEG carries
// its rotation as metadata and not in its pixels.
bool writeImage(const QString& path, const QImage& img, const char* format,
                QImageIOHandler::Transformations t = QImageIOHandler::TransformationNone)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImageWriter w(path, format);
    w.setTransformation(t);
    return w.write(img);
}

// Runs the event loop until the page's cache restore has decided, not
// waiting for a scan it may have started.
bool restored(WeChatCleanWidget& page)
{
    QElapsedTimer t;
    t.start();
    // Gives up after 10 s. The caller then sees false and its QVERIFY fails, instead of the test
    // hanging.
    while (page.isRestoring() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return !page.isRestoring();
}

// Runs the event loop until the page neither restores nor scans.
bool settled(WeChatCleanWidget& page)
{
    QElapsedTimer t;
    t.start();
    // Each pass waits at most 20 ms for events, and the whole loop gives up after 20 s.
    while ((page.isRestoring() || page.isScanning()) && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !page.isRestoring() && !page.isScanning();
}

// The page shown with a scan run from its start button to the end.
bool scanShown(WeChatCleanWidget& page)
{
    // Gives the page a real size before showing it, so the result view lays out its cards and grid
    // as they would appear on screen.
    page.resize(900, 560);
    page.show();
    page.onStartScan();
    return settled(page);
}

// Answers a clean's dialogs: Yes to the question, OK to a report, "关闭" in
// the done dialog; remembers the texts.
struct CleanDialogs {
    // What the clean asked, what it reported and what the done dialog said. The lists are declared
    // before hand, so they already exist when its callback first writes to them.
    QStringList questions;
    QStringList reports;
    QString doneText;
    ModalHand hand{[this](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            // A message box with a Yes button is the clean's confirmation question. Any other
            // message box is a report and is answered with OK.
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                questions << box->text();
                yes->click();
            } else {
                reports << box->text();
                box->button(QMessageBox::Ok)->click();
            }
            return;
        }
        // The done dialog is not a message box. It is recognised by its label named
        // cleanDoneFreed, whose text gives the space freed.
        if (auto* freed = w->findChild<QLabel*>(QStringLiteral("cleanDoneFreed"))) {
            doneText = freed->text();
            ktest::pressButton(w, QStringLiteral("关闭"));
        }
    }};
};

} // namespace

class TestWeChatPages : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Each test starts without a result held over from the last one, so cache and restore checks
    // see only what the test itself made.
    void init() { CDataManager::instance()->forgetHeldResults(); }
    void cleanup()
    {
        // Removes any thumbnail provider that a test installed, so later loads go their normal
        // way.
        kplat::faults::setThumbnailProvider({});
        CDataManager::instance()->forgetHeldResults();
    }

    void imageThumbnailsAreUprightAndSized();
    void shellThumbnailsAreCached();
    void fallbacksForUnreadableFiles();
    void tileHoverShowsItsButtons();
    void emptyResult();
    void scanningStateMergesSnapshots();
    void thumbnailGridGrowsAsTheUserScrolls();
    void selectAllReachesFilesNotShown();
    void cleanButtonNeedsASelection();
    void openButtonsRevealInsteadOfOpening();
    void pageScansCachesAndRescans();
    void cleanWithAFileInUse();
    void cleanEveryFileOfACategory();
    void pageGoesWhileItScans();

private:
    // Started once for the whole class. The pages post their events to it, and
    // pageScansCachesAndRescans reads them back.
    ktest::TestServer m_server;
};

void TestWeChatPages::initTestCase()
{
    // Loads the compiled-in resources before any page that uses them is built.
    kestruneInitResources();
    QString error;
    QVERIFY2(ktest::startAsProgramServer(m_server, &error), qPrintable(error));
    // Event posts get an empty success reply, so the pages' reporting never fails.
    m_server.setReply(QStringLiteral("/v1/appar/point"), ktest::ServerReply::ok({}));
}

void TestWeChatPages::imageThumbnailsAreUprightAndSized()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    // Stored 40 wide and 20 high, with an EXIF rotation: a portrait picture.
    QImage img(40, 20, QImage::Format_RGB32);
    // Stored at 40 x 20 and turned by 90 degrees, the upright picture is 20 x 40. Covering 96 x 96
    // while keeping that aspect gives 96 x 192.
    img.fill(Qt::red);
    const QString rotated = m.path(kRoot + QStringLiteral("\\a\\rot.jpg"));
    QVERIFY(writeImage(rotated, img, "jpeg", QImageIOHandler::TransformationRotate90));
    const QPixmap pm = loadWeChatThumbnail(rotated, QSize(96, 96), 1.0);
    QCOMPARE(pm.size(), QSize(96, 192));
    QCOMPARE(pm.devicePixelRatio(), 1.0);

    // At a ratio of 1.5 the picture has 144 pixels a side; the file's suffix
    // does not decide its format.
    QImage square(300, 300, QImage::Format_RGB32);
    // The picture is written as PNG under a .jpg name.
    square.fill(QColor(10, 200, 30));
    const QString misnamed = m.path(kRoot + QStringLiteral("\\a\\really_a_png.jpg"));
    QVERIFY(writeImage(misnamed, square, "png"));
    // At a ratio of 1.5 the pixmap holds 96 x 1.5 = 144 pixels a side. Its device pixel ratio of
    // 1.5 lets it draw at 96 logical pixels.
    const QPixmap hi = loadWeChatThumbnail(misnamed, QSize(96, 96), 1.5);
    QCOMPARE(hi.size(), QSize(144, 144));
    QCOMPARE(hi.devicePixelRatio(), 1.5);
    // The centre pixel has the source's green, so the content really was decoded from the PNG
    // despite its name.
    QCOMPARE(imageOf(hi).pixelColor(72, 72), QColor(10, 200, 30));
    // Decoded shrunk, and only below the pixel limit its header is held to.
    QCOMPARE(decodeWeChatImage(misnamed, QSize(96, 96)).size(), QSize(96, 96));
    // The third argument is a pixel limit. A 300 x 300 picture has 90000 pixels: a limit of 89999
    // refuses it and a limit of exactly 90000 admits it.
    QVERIFY(decodeWeChatImage(misnamed, QSize(96, 96), 300 * 300 - 1).isNull());
    QVERIFY(!decodeWeChatImage(misnamed, QSize(96, 96), 300 * 300).isNull());
}

void TestWeChatPages::shellThumbnailsAreCached()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QString video = m.path(kRoot + QStringLiteral("\\v\\clip.mp4"));
    QVERIFY(m.writeFileOfSize(video, 1000));
    // Clears the pixmap cache, so an entry from an earlier test cannot skip the provider and spoil
    // the call count.
    QPixmapCache::clear();
    int calls = 0;
    kplat::faults::setThumbnailProvider([&](const QString& path, const QSize& px) {
        ++calls;
        if (path != video)
            return QImage();
        // The provider returns an image twice as wide as asked, to show how the loader fits it.
        QImage img(px.width() * 2, px.height(), QImage::Format_RGB32);
        img.fill(Qt::blue);
        return img;
    });
    const QPixmap first = loadWeChatThumbnail(video, QSize(96, 96), 1.0);
    // The 2:1 image is scaled to cover 96 x 96 and stays 192 x 96. Its middle pixel comes from the
    // provider's blue.
    QCOMPARE(first.size(), QSize(192, 96));   // covers the square
    QCOMPARE(imageOf(first).pixelColor(96, 48), QColor(Qt::blue));
    const QPixmap second = loadWeChatThumbnail(video, QSize(96, 96), 1.0);
    // The second load at the same size comes from the cache, so the provider was called only once.
    QCOMPARE(calls, 1);
    QCOMPARE(imageOf(second), imageOf(first));
    // Another size is another entry.
    loadWeChatThumbnail(video, QSize(96, 96), 2.0);
    // A ratio of 2 is a different size, so it misses the cache and calls the provider again.
    QCOMPARE(calls, 2);
}

void TestWeChatPages::fallbacksForUnreadableFiles()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    QPixmapCache::clear();
    // A corrupt picture, an unknown type, and a bitmap whose header promises
    // 20000 x 20000 pixels (never decoded) all get their file icon.
    const QString corrupt = m.path(kRoot + QStringLiteral("\\x\\broken.jpg"));
    QVERIFY(m.writeFile(corrupt, QByteArray("\xff\xd8\xff\xe0 this is not a picture")));
    const QString unknown = m.path(kRoot + QStringLiteral("\\x\\notes.xyz"));
    QVERIFY(m.writeFile(unknown, "text"));
    // A PNG header (signature and a well-formed IHDR chunk) announcing
    // 20000 x 20000 pixels, followed by nothing of the sort.
    auto be32 = [](QByteArray& b, quint32 v) {
        // Appends a 32-bit value big-endian, most significant byte first, as PNG stores its
        // numbers.
        for (int i = 3; i >= 0; --i)
            b.append(char((v >> (8 * i)) & 0xff));
    };
    // The CRC-32 that PNG puts after each chunk, taken over the chunk's type and data. It lets the
    // header pass the reader's check, so the reader believes the size in it.
    auto crc32 = [](const QByteArray& data) {
        quint32 c = 0xffffffffu;
        for (char ch : data) {
            c ^= quint8(ch);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (0xedb88320u ^ (c >> 1)) : (c >> 1);
        }
        return c ^ 0xffffffffu;
    };
    QByteArray ihdr("IHDR");
    // Width, then height, both 20000. The five bytes appended after them complete the header data.
    be32(ihdr, 20000);
    be32(ihdr, 20000);
    ihdr.append(QByteArray::fromHex("0802000000"));
    QByteArray png = QByteArray::fromHex("89504e470d0a1a0a");
    // The header's data is 4 + 4 + 5 = 13 bytes long; its type is not counted.
    be32(png, 13);
    png.append(ihdr);
    be32(png, crc32(ihdr));
    // A data chunk of 4096 filler bytes, with no checksum after it, follows the header.
    be32(png, 4096);
    png.append("IDAT");
    png.append(QByteArray(4096, '\x7f'));
    const QString huge = m.path(kRoot + QStringLiteral("\\x\\huge.png"));
    QVERIFY(m.writeFile(huge, png));
    {
        QImageReader probe(huge);
        // The reader reports the size from the header alone. This is the size the loader sees
        // before it decides whether to decode.
        QCOMPARE(probe.size(), QSize(20000, 20000));
    }
    // Decoding gives a null image instead of allocating 20000 x 20000 pixels.
    QVERIFY(decodeWeChatImage(huge, QSize(96, 96)).isNull());
    for (const QString& path : {corrupt, unknown, huge}) {
        const QPixmap pm = loadWeChatThumbnail(path, QSize(96, 96), 1.0);
        QCOMPARE(pm.size(), QSize(96, 96));
        // All three fall back to exactly the icon stage that iconStage builds.
        QCOMPARE(imageOf(pm), iconStage(path));
    }
    // A file that is gone still gets a picture of the size asked for.
    const QPixmap gone = loadWeChatThumbnail(m.path(kRoot + QStringLiteral("\\x\\gone.jpg")), QSize(96, 96), 1.0);
    // A path with no file behind it still gets a pixmap of the requested size.
    QCOMPARE(gone.size(), QSize(96, 96));
    // The grey square is the last resort.
    QCOMPARE(finishWeChatThumbnail(QImage(), QString(), QSize(96, 96), 1.0).isNull(), false);
}

void TestWeChatPages::tileHoverShowsItsButtons()
{
    WeChatThumbItemWidget tile;
    tile.setCaption(QStringLiteral("1.00KB"));
    tile.show();
    // The tile has a fixed 96 x 96 size. Its caption shows until the pointer enters.
    QCOMPARE(tile.size(), QSize(96, 96));
    QVERIFY(tile.hoverOverlay()->isHidden());
    QVERIFY(tile.captionLabel()->isVisible());
    QEvent enter(QEvent::Enter);
    // Enter and leave are sent directly, because an offscreen test has no real pointer. On enter
    // the overlay with its two buttons replaces the caption.
    QApplication::sendEvent(&tile, &enter);
    QVERIFY(tile.hoverOverlay()->isVisible());
    QVERIFY(tile.captionLabel()->isHidden());
    QCOMPARE(tile.openButton()->text(), QStringLiteral("打开"));
    QCOMPARE(tile.folderButton()->text(), QStringLiteral("目录"));
    QVERIFY(tile.openButton()->isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&tile, &leave);
    QVERIFY(tile.hoverOverlay()->isHidden());
    QVERIFY(tile.captionLabel()->isVisible());
}

void TestWeChatPages::emptyResult()
{
    WeChatCleanResultWidget view;
    // A new result view starts in the scanning state until a result is shown.
    QVERIFY(view.isScanning());
    view.showResult(resultWith(QString(), 0));
    QVERIFY(!view.isScanning());
    QCOMPARE(view.statusLabel()->text(), QStringLiteral("您的微信很干净，暂未发现可清理文件"));
    // Both the found and the selected amount are 0B, each wrapped by accentHtml in the title.
    const QString zero = accentHtml(QStringLiteral("0B"));
    QCOMPARE(view.titleLabel()->text(), QStringLiteral("发现%1可释放，已选择%2").arg(zero, zero));
    QCOMPARE(view.cleanButton()->text(), QStringLiteral("立即清理"));
    for (const QString& key : weChatCategoryOrder()) {
        QCOMPARE(view.summaryLabel(key)->text(), QStringLiteral("无需清理"));
        QWidget* card = view.categoryCard(key);
        QVERIFY(card);
        for (QPushButton* b : card->findChildren<QPushButton*>())
            QVERIFY(b->isHidden());   // no arrow
        // An empty category has no arrow and opens no body when toggled.
        view.toggleCategory(key);
        QVERIFY(!view.categoryBody(key));
    }
}

void TestWeChatPages::scanningStateMergesSnapshots()
{
    WeChatCleanResultWidget view;
    // The card is kept, to prove below that progress updates the existing card instead of building
    // a new one.
    QWidget* card = view.categoryCard(QStringLiteral("video_files"));
    QSignalSpy clean(&view, &WeChatCleanResultWidget::cleanClicked);
    WeChatCleanScanProgress p;
    for (const QString& k : weChatCategoryOrder())
        p.categories << makeWeChatCategory(k);
    // Index 1 of the category order is video_files, as its summary check shows. 5 x 1024 x 1024
    // bytes is shown as 5.00MB.
    p.categories[1].totalBytes = 5 * 1024 * 1024;
    p.categories[1].fileCount = 3;
    p.totalBytes = p.categories[1].totalBytes;
    view.setScanningProgress(p);
    QCOMPARE(view.titleLabel()->text(),
             QStringLiteral("正在扫描微信文件... 已发现%1").arg(accentHtml(QStringLiteral("5.00MB"))));
    // The file count is wrapped in markup, so only the count between its tags is checked.
    QVERIFY(view.summaryLabel(QStringLiteral("video_files"))->text().contains(QStringLiteral(">3<")));
    QCOMPARE(view.summaryLabel(QStringLiteral("log_files"))->text(), QStringLiteral("无需清理"));
    QCOMPARE(view.categoryCard(QStringLiteral("video_files")), card);   // not rebuilt
    view.toggleCategory(QStringLiteral("video_files"));
    QVERIFY(!view.categoryBody(QStringLiteral("video_files")));   // nothing opens while scanning
    QCOMPARE(view.cleanButton()->text(), QStringLiteral("扫描中"));
    // While scanning, the clean button shows its scanning text and a click emits nothing.
    view.cleanButton()->click();
    QCOMPARE(clean.count(), 0);
    QVERIFY(view.reScanButton()->isHidden());
}

void TestWeChatPages::thumbnailGridGrowsAsTheUserScrolls()
{
    WeChatCleanResultWidget view;
    view.resize(900, 560);
    view.show();
    // 19 files in one category at a width that fits 6 tiles in a row.
    view.showResult(resultWith(QStringLiteral("chat_images"), 19));
    QCOMPARE(view.statusLabel()->text(), QStringLiteral("已按分类整理微信专清结果，可直接查看并清理"));
    view.toggleCategory(QStringLiteral("chat_images"));
    QWidget* body = view.categoryBody(QStringLiteral("chat_images"));
    QVERIFY(body);
    // Only the first batch of 18 tiles is built when the category opens.
    QCOMPARE(body->findChildren<WeChatThumbItemWidget*>().size(), 18);
    QWidget* grid = body->findChildren<WeChatThumbItemWidget*>().first()->parentWidget();
    // Three rows of 96 with two gaps of 10 between them plus 20 more give 328.
    QCOMPARE(grid->minimumHeight(), 3 * 96 + 2 * 10 + 20);
    // Pictures arrive from the decoding threads; files that are nowhere get a
    // picture too.
    for (WeChatThumbItemWidget* t : body->findChildren<WeChatThumbItemWidget*>())
        QTRY_VERIFY(t->hasPicture());
    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    // Scrolling to the bottom builds the next batch, here the one remaining tile. The grid grows
    // to four rows and three gaps: 4 x 96 + 3 x 10 + 20 = 434.
    bar->setValue(bar->maximum());
    QCOMPARE(body->findChildren<WeChatThumbItemWidget*>().size(), 19);
    QCOMPARE(grid->minimumHeight(), 4 * 96 + 3 * 10 + 20);
    // Collapsing destroys the body; the ticks live in the result.
    body->findChildren<WeChatThumbItemWidget*>().at(2)->checkBox()->setChecked(true);
    // Collapsing destroys the body and its tiles. Only the result keeps the tick set on tile 2.
    view.toggleCategory(QStringLiteral("chat_images"));
    QVERIFY(!view.categoryBody(QStringLiteral("chat_images")));
    view.toggleCategory(QStringLiteral("chat_images"));
    body = view.categoryBody(QStringLiteral("chat_images"));
    // Reopening rebuilds only the first batch. The tick comes back on tile 2 alone, read from the
    // result.
    QCOMPARE(body->findChildren<WeChatThumbItemWidget*>().size(), 18);
    QVERIFY(body->findChildren<WeChatThumbItemWidget*>().at(2)->checkBox()->isChecked());
    QVERIFY(!body->findChildren<WeChatThumbItemWidget*>().at(1)->checkBox()->isChecked());
}

void TestWeChatPages::selectAllReachesFilesNotShown()
{
    WeChatCleanResultWidget view;
    view.resize(900, 560);
    view.show();
    // 1000 files sized 1000 to 1999, far more than one batch shows.
    const WeChatCleanScanResult r = resultWith(QStringLiteral("recv_files"), 1000);
    view.showResult(r);
    // The total is 1000 x 1000 + (0 + ... + 999) = 1,499,500 bytes.
    qint64 total = 0;
    for (const WeChatFileEntry& f : category(r, QStringLiteral("recv_files"))->files)
        total += f.size;
    view.toggleCategory(QStringLiteral("recv_files"));
    QWidget* body = view.categoryBody(QStringLiteral("recv_files"));
    // The body lists only its first 20 rows, plus the select-all box.
    QCOMPARE(body->findChildren<QCheckBox*>().size(), 21);   // "全选" and 20 rows
    QCheckBox* all = selectAllBox(body);
    // Select-all marks all 1000 files in the result, not only the 20 shown rows.
    all->setChecked(true);
    WeChatCleanScanResult now = view.result();
    const WeChatCategory* c = category(now, QStringLiteral("recv_files"));
    QVERIFY(c->selected);
    for (const WeChatFileEntry& f : c->files)
        QVERIFY(f.selected);
    QCOMPARE(now.selectedBytes, total);
    QCOMPARE(view.titleLabel()->text(), QStringLiteral("发现%1可释放，已选择%2")
                                            .arg(accentHtml(formatSizeMaxGB(total)), accentHtml(formatSizeMaxGB(total))));
    for (QCheckBox* b : body->findChildren<QCheckBox*>())
        QVERIFY(b->isChecked());

    // One file unticked: "全选" goes off, the category stays selected.
    QCheckBox* row = nullptr;
    // A row's box has the file name as its text. Row 3 is f3.jpg with 1003 bytes.
    for (QCheckBox* b : body->findChildren<QCheckBox*>())
        if (b->text() == c->files.at(3).fileName)
            row = b;
    QVERIFY(row);
    const qint64 size3 = c->files.at(3).size;
    QVERIFY(row->toolTip().endsWith(c->files.at(3).fileName));
    // Unticking one file turns select-all off. The category stays selected because other files are
    // still ticked, and the selected bytes drop by exactly that file's size.
    row->setChecked(false);
    now = view.result();
    QVERIFY(!all->isChecked());
    QVERIFY(category(now, QStringLiteral("recv_files"))->selected);
    QCOMPARE(now.selectedBytes, total - size3);
}

void TestWeChatPages::cleanButtonNeedsASelection()
{
    WeChatCleanResultWidget view;
    view.showResult(resultWith(QStringLiteral("log_files"), 2));
    QSignalSpy clean(&view, &WeChatCleanResultWidget::cleanClicked);
    QString shown;
    // Records the title and text of the message box and closes it with OK.
    ModalHand hand([&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            shown = box->windowTitle() + QLatin1Char('|') + box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    // Nothing is selected yet, so the click only shows the hint and emits no clean.
    view.cleanButton()->click();
    QCOMPARE(shown, QStringLiteral("提示|请选择要删除的文件！"));
    QCOMPARE(clean.count(), 0);
    view.toggleCategory(QStringLiteral("log_files"));
    selectAllBox(view.categoryBody(QStringLiteral("log_files")))->setChecked(true);
    // With every file selected, the click emits one clean. The hand still counts only the one box
    // from before.
    view.cleanButton()->click();
    QCOMPARE(clean.count(), 1);
    QCOMPARE(hand.count(), 1);
}

void TestWeChatPages::openButtonsRevealInsteadOfOpening()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QString file = m.path(kRoot + QStringLiteral("\\wxid\\FileStorage\\File\\合同.docx"));
    const QString pic = m.path(kRoot + QStringLiteral("\\wxid\\FileStorage\\Image\\p.jpg"));
    WeChatCleanScanResult r = resultWith(QString(), 0);
    // Index 4 of the order is recv_files and index 0 is chat_images. The test opens those two keys
    // to find these files.
    r.categories[4].files << entry(file, 100);
    r.categories[0].files << entry(pic, 100);
    WeChatCleanResultWidget view;
    view.showResult(r);
    view.toggleCategory(QStringLiteral("recv_files"));
    view.toggleCategory(QStringLiteral("chat_images"));
    // The file row's view button is clicked, and then the tile's open and folder buttons. Each
    // click adds one select-line for its file to the reveal log, so none of the three opens the
    // file itself.
    for (QPushButton* b : view.categoryBody(QStringLiteral("recv_files"))->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("查看"))
            b->click();
    auto* tile = view.categoryBody(QStringLiteral("chat_images"))->findChild<WeChatThumbItemWidget*>();
    QVERIFY(tile);
    // The tile's tooltip is the file name, a line break, and the full Windows path.
    QCOMPARE(tile->toolTip(), QStringLiteral("p.jpg\nC:\\Users\\tester\\Documents\\WeChat Files\\wxid\\FileStorage\\Image\\p.jpg"));
    tile->openButton()->click();
    tile->folderButton()->click();
    QFile log(kplat::revealLogPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines, (QStringList{QStringLiteral("/select,") + kplat::windowsPath(file),
                                 QStringLiteral("/select,") + kplat::windowsPath(pic),
                                 QStringLiteral("/select,") + kplat::windowsPath(pic)}));
}

void TestWeChatPages::pageScansCachesAndRescans()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    // Five videos of 1000 to 1004 bytes, 5010 bytes in all.
    for (int i = 0; i < 5; ++i)
        QVERIFY(m.writeFileOfSize(m.path(kRoot + QStringLiteral("\\wxid\\FileStorage\\Video\\v%1.mp4").arg(i)), 1000 + i));
    // Counts the earlier events, so only the ones this test causes are read.
    const int eventsBefore = m_server.requests(QStringLiteral("/v1/appar/point")).size();
    {
        WeChatCleanWidget page;
        QCOMPARE(page.stack()->currentWidget(), static_cast<QWidget*>(page.homePage()));
        QVERIFY(!page.showCachedResult());
        // With nothing stored, the pre-scan starts a scan in the background and the landing page
        // stays.
        page.preScan();   // nothing stored: a scan, the landing page stays
        QVERIFY(restored(page));
        QVERIFY(page.isScanning());
        QCOMPARE(page.stack()->currentWidget(), static_cast<QWidget*>(page.homePage()));
        // A start during the pre-scan does not scan again. It only brings the result view up over
        // the running scan.
        page.onStartScan();   // during the pre-scan: only the view comes up
        QCOMPARE(page.stack()->currentWidget(), static_cast<QWidget*>(page.resultView()));
        QVERIFY(settled(page));
        QVERIFY(!page.resultView()->isScanning());
        QCOMPARE(category(page.resultView()->result(), QStringLiteral("video_files"))->fileCount, 5);
        QCOMPARE(CDataManager::instance()->weChatCleanResult().totalBytes, 5010);
        // The scan sends one scan_result event with the module name and the 5010 bytes it found.
        QVERIFY(m_server.waitForRequests(QStringLiteral("/v1/appar/point"), eventsBefore + 1));
        const QJsonObject event = m_server.requests(QStringLiteral("/v1/appar/point")).at(eventsBefore).json;
        QCOMPARE(event.value(QStringLiteral("module")).toString(), QStringLiteral("wechat_clean"));
        QCOMPARE(event.value(QStringLiteral("eventCode")).toString(), QStringLiteral("scan_result"));
        QCOMPARE(event.value(QStringLiteral("scanSizeBytes")).toVariant().toLongLong(), 5010);
    }
    // clean.db holds it: a new page shows it without scanning, on entry.
    CDataManager::instance()->flushBackgroundWrites();
    // Held results are dropped after the background writes finish, so the new page must read what
    // clean.db stored.
    CDataManager::instance()->forgetHeldResults();
    // A sixth video written now would be counted by a fresh scan. The restored 5 files therefore
    // prove the cache was used.
    QVERIFY(m.writeFileOfSize(m.path(kRoot + QStringLiteral("\\wxid\\FileStorage\\Video\\new.mp4")), 7));
    WeChatCleanWidget page;
    page.preScan();
    QVERIFY(restored(page));
    // A stored result needs no scan. The pre-scan leaves the landing page until the stored result
    // is shown.
    QVERIFY(!page.isScanning());
    QCOMPARE(page.stack()->currentWidget(), static_cast<QWidget*>(page.homePage()));
    page.restoreCachedResult();
    QTRY_COMPARE(page.stack()->currentWidget(), static_cast<QWidget*>(page.resultView()));
    QCOMPARE(category(page.resultView()->result(), QStringLiteral("video_files"))->fileCount, 5);
    QVERIFY(page.showCachedResult());
    // clean.db keeps only categories with files; the view still shows six.
    QCOMPARE(page.resultView()->result().categories.size(), 6);
    QCOMPARE(page.resultView()->summaryLabel(QStringLiteral("log_files"))->text(), QStringLiteral("无需清理"));
    // The view's refresh button scans again.
    page.resultView()->reScanButton()->click();
    // The refresh button starts a real scan, which now finds the sixth file.
    QVERIFY(restored(page));
    QVERIFY(page.isScanning());
    QVERIFY(settled(page));
    QCOMPARE(category(page.resultView()->result(), QStringLiteral("video_files"))->fileCount, 6);
}

void TestWeChatPages::cleanWithAFileInUse()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    QStringList paths;
    // Three pictures of 3000, 2999 and 2998 bytes, and one 10-byte log that the clean leaves
    // alone.
    for (int i = 0; i < 3; ++i) {
        paths << m.path(kRoot + QStringLiteral("\\wxid\\FileStorage\\Image\\%1.jpg").arg(i));
        QVERIFY(m.writeFileOfSize(paths.last(), 3000 - i));
    }
    const QString log = m.path(kRoot + QStringLiteral("\\wxid\\log\\a.xlog"));
    QVERIFY(m.writeFileOfSize(log, 10));
    // Marks the middle picture as in use, so deleting it fails while the other two go.
    kplat::faults::markInUse(paths[1]);
    WeChatCleanWidget page;
    QVERIFY(scanShown(page));
    WeChatCleanResultWidget* view = page.resultView();
    view->toggleCategory(QStringLiteral("chat_images"));
    selectAllBox(view->categoryBody(QStringLiteral("chat_images")))->setChecked(true);

    CleanDialogs dialogs;
    // The question is asked once. Because a file stayed, a report naming the category replaces the
    // done dialog.
    view->cleanButton()->click();
    QCOMPARE(dialogs.questions, QStringList{QStringLiteral("是否确定要清理微信垃圾")});
    QCOMPARE(dialogs.reports, QStringList{QStringLiteral("已清理微信文件：聊天图片")});
    QVERIFY(dialogs.doneText.isEmpty());
    QVERIFY(!QFileInfo::exists(paths[0]) && QFileInfo::exists(paths[1]) && !QFileInfo::exists(paths[2]));
    // What went is gone from the view and the cache; the file in use stays.
    const WeChatCategory* images = category(view->result(), QStringLiteral("chat_images"));
    // Only the file in use stays: in the view, in the data manager's result and in the stored
    // cache.
    QCOMPARE(images->fileCount, 1);
    QCOMPARE(images->files.first().absolutePath, paths[1]);
    QCOMPARE(category(CDataManager::instance()->weChatCleanResult(), QStringLiteral("chat_images"))->fileCount, 1);
    CDataManager::instance()->flushBackgroundWrites();
    WeChatCleanScanResult stored;
    QDateTime time;
    QVERIFY(readCacheWeChatCleanTable(&stored, &time));
    QCOMPARE(category(stored, QStringLiteral("chat_images"))->fileCount, 1);
    // The unselected log category is still stored unchanged.
    QCOMPARE(category(stored, QStringLiteral("log_files"))->fileCount, 1);
    QVERIFY(!page.isCleaning());
}

void TestWeChatPages::cleanEveryFileOfACategory()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    // Four logs of 1 MiB each, plus a 2048-byte video that is not selected.
    for (int i = 0; i < 4; ++i)
        QVERIFY(m.writeFileOfSize(m.path(kRoot + QStringLiteral("\\wxid\\xlog\\%1.xlog").arg(i)), 1024 * 1024));
    QVERIFY(m.writeFileOfSize(m.path(kRoot + QStringLiteral("\\wxid\\FileStorage\\Video\\v.mp4")), 2048));
    WeChatCleanWidget page;
    QVERIFY(scanShown(page));
    WeChatCleanResultWidget* view = page.resultView();
    view->toggleCategory(QStringLiteral("log_files"));
    selectAllBox(view->categoryBody(QStringLiteral("log_files")))->setChecked(true);
    // One of them goes elsewhere after the scan: it frees nothing here.
    QVERIFY(QFile::remove(m.path(kRoot + QStringLiteral("\\wxid\\xlog\\3.xlog"))));
    CleanDialogs dialogs;
    view->cleanButton()->click();
    QVERIFY(dialogs.reports.isEmpty());
    // Only the three logs actually removed count as freed, 3 MiB. With nothing left behind, the
    // done dialog is shown and no report.
    QCOMPARE(dialogs.doneText, QStringLiteral("本次清理为您节约空间%1").arg(formatSizeCompact(3 * 1024 * 1024)));
    QCOMPARE(view->summaryLabel(QStringLiteral("log_files"))->text(), QStringLiteral("无需清理"));
    QCOMPARE(view->result().selectedBytes, 0);
    // Only the video remains, in both the view and the data manager. The page stays on the result
    // view.
    QCOMPARE(view->result().totalBytes, 2048);
    QCOMPARE(CDataManager::instance()->weChatCleanResult().totalBytes, 2048);
    QCOMPARE(page.stack()->currentWidget(), static_cast<QWidget*>(view));
}

void TestWeChatPages::pageGoesWhileItScans()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    // 2000 small files make the scan last long enough to be stopped in the middle.
    for (int i = 0; i < 2000; ++i)
        QVERIFY(m.writeFileOfSize(m.path(kRoot + QStringLiteral("\\wxid\\FileStorage\\File\\%1.pdf").arg(i)), 10));
    // Three pages are deleted while scanning, after 0, 5 and 10 ms. Deleting a page during a scan
    // must not hang or crash.
    for (int round = 0; round < 3; ++round) {
        auto* page = new WeChatCleanWidget;
        page->onStartScan();
        QVERIFY(restored(*page));
        QVERIFY(page->isScanning());
        QTest::qWait(round * 5);
        delete page;
    }
    // The immediate stop lets go of the thread at once; it ends by itself,
    // and its partial figures are no result for the next start.
    WeChatCleanWidget page;
    page.onStartScan();
    QVERIFY(restored(page));
    QVERIFY(page.isScanning());
    WeChatCleanScanProgress snapshot;
    for (const QString& k : weChatCategoryOrder())
        snapshot.categories << makeWeChatCategory(k);
    // A hand-made snapshot: 7 files and 70 bytes in recv_files, at index 4.
    snapshot.categories[4].fileCount = 7;
    snapshot.categories[4].totalBytes = snapshot.totalBytes = 70;
    page.onScanProgress(snapshot);
    // Pushes the pending snapshot into the data manager at once, instead of waiting for the next
    // scheduled flush.
    page.flushScanProgress();
    QCOMPARE(CDataManager::instance()->weChatCleanResult().totalBytes, 70);
    // An immediate stop. The partial 70 bytes remain held, but they are not a cache that a later
    // load accepts.
    page.stopScan(true);
    QVERIFY(!page.isScanning());
    QVERIFY(!CDataManager::instance()->loadWeChatCleanCache());
    page.onStartScan();
    QVERIFY(restored(page));
    QVERIFY(page.isScanning());
    QVERIFY(settled(page));
    // The next scan starts fresh and counts every one of the 2000 files.
    QCOMPARE(category(page.resultView()->result(), QStringLiteral("recv_files"))->fileCount, 2000);
}

QTEST_MAIN(TestWeChatPages)
#include "tst_wechatpages.moc"

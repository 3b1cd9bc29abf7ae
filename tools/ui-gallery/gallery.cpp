/*
 * Draws the program's pages and dialogs on a fake machine, grabs them and saves each one as
 * <name>@<ratio>x.png. Page functions are appended to a list by registerGalleryPage, and
 * runGallery calls them in that order. Each call gets a GalleryContext that grabs widgets, saves
 * images and remembers whether any save failed. Dialogs that block in their own event loop are
 * caught by timers armed before they open; the timers take the shot and then close the dialog so
 * the opening call returns.
 */
#include "gallery.h"

#include "kit/ui/appicon.h"

#include "tools/demomachine/demoexe.h"

#include "fakemachine.h"

#include "kit/ui/basehomewidget.h"
#include "kit/ui/checkindicatorstyle.h"
#include "kit/ui/homepageconfigs.h"
#include "kit/ui/overlaydialog.h"
#include "kit/ui/rotatingsvgicon.h"
#include "kit/ui/uihelpers.h"
#include "app/window/mainwindow.h"
#include "app/window/pagefactory.h"
#include "platform/paths.h"
#include "resources/resources.h"
#include "resources/trayresources.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

namespace {

// "close" gives ":/images/close.svg".
QString image(const char* name)
{
    return QStringLiteral(":/images/%1.svg").arg(QLatin1String(name));
}

// The label's fixed size is also the rendering size; trim is passed on to renderSvg.
QLabel* svgLabel(const QString& path, QSize size, QWidget* parent, bool trim = true)
{
    auto* l = new QLabel(parent);
    l->setFixedSize(size);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    l->setPixmap(renderSvg(path, size, l, trim));
    return l;
}

// The main window (without its start-up work) with a page in a row.
QWidget* buildWindow(QWidget* page, int selectedRow)
{
    return buildMainWindowWithPage(page, selectedRow);
}

// A key's position in this list is its navigation row: "cclean" is 1 and "refile" is 6. The empty
// first entry holds row 0. An unknown key, which indexOf reports as -1, falls back to 0.
int navRowOf(const QString& key)
{
    static const QStringList keys = {QString(), QStringLiteral("cclean"), QStringLiteral("wechat_clean"),
                                     QStringLiteral("file_move"), QStringLiteral("dir_move"),
                                     QStringLiteral("software_move"), QStringLiteral("refile"),
                                     QStringLiteral("startup"), QStringLiteral("optimize"),
                                     QStringLiteral("installed_apps")};
    return qMax(0, keys.indexOf(key));
}

// ---- pictures -------------------------------------------------------------

void landingPages(GalleryContext& w)
{
    // One shot per home-page configuration, named after its key; each window is destroyed at the
    // end of its pass.
    for (const NamedHomePageConfig& n : allHomePageConfigs()) {
        auto* page = new BaseHomeWidget(n.config);
        QScopedPointer<QWidget> window(buildWindow(page, navRowOf(n.key)));
        window->show();
        w.save(QStringLiteral("landing-%1").arg(n.key), window.data());
    }
}

void diskCards(GalleryContext& w)
{
    // The capacity cards of a nearly full system drive: red figures and bars.
    FakeMachine full(237.9, 18.6);
    auto* page = new BaseHomeWidget(ccleanHomeConfig());
    QScopedPointer<QWidget> window(buildWindow(page, 1));
    window->show();
    const QImage img = GalleryContext::grabImage(window.data());
    const int r = w.ratio();
    // The card area at the bottom of the content column.
    w.save(QStringLiteral("diskcards-full"), img.copy(200 * r, 440 * r, 700 * r, 160 * r));
}

QPushButton* pillButton(const QString& text, bool primary, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    // A 40-pixel height with a 20-pixel radius gives fully round ends.
    b->setFixedSize(120, 40);
    b->setStyleSheet(primary
        ? QStringLiteral("QPushButton{color:#FFFFFF;font-size:14px;font-weight:700;border:none;border-radius:20px;"
                         "background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #6EFD9E,stop:1 #35B15E);}")
        : QStringLiteral("QPushButton{color:#666666;font-size:14px;border:1px solid #D5DBE0;border-radius:20px;"
                         "background:#FFFFFF;}"));
    return b;
}

QLabel* textLabel(const QString& text, const QString& style, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(style);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    return l;
}

// Fills an overlay card with sample content in the pages' manner.
void fillCard(QDialog* dialog, const QString& kind)
{
    // "done" and "remaining" have their own cards; every other kind gets the delete confirmation.
    QWidget* panel = overlayPanel(dialog);
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(24, 17, 24, 36);
    v->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->addStretch();
    auto* close = new QPushButton(panel);
    close->setFixedSize(14, 14);
    close->setIcon(renderSvgIcon(image("close"), QSize(14, 14), close));
    close->setIconSize(QSize(14, 14));
    close->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"));
    top->addWidget(close);
    v->addLayout(top);
    if (kind == QLatin1String("done")) {
        v->addSpacing(45);
        v->addWidget(svgLabel(image("complite"), QSize(120, 120), panel, false), 0, Qt::AlignHCenter);
        v->addSpacing(21);
        v->addWidget(textLabel(QStringLiteral("本次清理完成"), QStringLiteral("font-size:18px;color:#000000;font-weight:500;"), panel));
        v->addSpacing(10);
        v->addWidget(textLabel(QStringLiteral("共释放 <span style=\"color:#35B15E;\">2.35GB</span> 磁盘空间"),
                               QStringLiteral("font-size:14px;color:#666666;"), panel));
        v->addStretch();
        v->addWidget(pillButton(QStringLiteral("完成"), true, panel), 0, Qt::AlignHCenter);
    } else if (kind == QLatin1String("remaining")) {
        v->addSpacing(45);
        v->addWidget(svgLabel(image("ccleanlast"), QSize(200, 120), panel, false), 0, Qt::AlignHCenter);
        v->addSpacing(19);
        v->addWidget(textLabel(QStringLiteral("<span style=\"color:#000000;\">C盘还有</span><span style=\"color:#FF6767;\">"
                                              "12.40GB</span><span style=\"color:#000000;\">空间未释放</span>"),
                               QStringLiteral("font-size:18px;color:#000000;font-weight:500;"), panel));
        v->addSpacing(10);
        v->addWidget(textLabel(QStringLiteral("您的电脑性能正在极速下降，即将变得卡顿，甚至会出现微信等软件无法正常使用的情况"),
                               QStringLiteral("font-size:14px;color:#FF8D4C;"), panel));
        v->addStretch();
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(pillButton(QStringLiteral("下次再说"), false, panel));
        row->addSpacing(16);
        row->addWidget(pillButton(QStringLiteral("立即释放"), true, panel));
        row->addStretch();
        v->addLayout(row);
    } else {
        v->addSpacing(40);
        v->addWidget(svgLabel(image("tips"), QSize(56, 56), panel), 0, Qt::AlignHCenter);
        v->addSpacing(18);
        v->addWidget(textLabel(QStringLiteral("确定删除选中的文件吗？"), QStringLiteral("font-size:18px;color:#000000;font-weight:500;"), panel));
        v->addSpacing(10);
        v->addWidget(textLabel(QStringLiteral("已选择 12 个文件，共 1.28GB，删除后无法恢复"),
                               QStringLiteral("font-size:14px;color:#666666;"), panel));
        v->addStretch();
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(pillButton(QStringLiteral("取消"), false, panel));
        row->addSpacing(16);
        row->addWidget(pillButton(QStringLiteral("确定"), true, panel));
        row->addStretch();
        v->addLayout(row);
    }
}

void overlays(GalleryContext& w)
{
    const QList<QPair<QString, QSize>> kinds = {
        {QStringLiteral("confirm"), QSize(400, 330)},
        {QStringLiteral("done"), QSize(420, 401)},
        {QStringLiteral("remaining"), QSize(420, 460)},
    };
    for (const auto& k : kinds) {
        auto* page = new BaseHomeWidget(ccleanHomeConfig());
        QScopedPointer<QWidget> window(buildWindow(page, 1));
        window->show();
        QDialog* dialog = createOverlayDialog(page, k.second);
        fillCard(dialog, k.first);
        QImage shot;
        // A zero timer with the dialog as context fires only after execWithDimMask has entered the
        // dialog's event loop, so the window is grabbed with its mask. Accepting the dialog ends
        // that loop. The references stay valid because the exec call blocks until then.
        QTimer::singleShot(0, dialog, [&] {
            // The window with its mask, then the dialog laid over it.
            shot = GalleryContext::grabImage(window.data());
            const QImage over = GalleryContext::grabImage(dialog);
            QPainter p(&shot);
            p.drawImage(QRectF(QPointF(0, 0), QSizeF(over.size()) / over.devicePixelRatio()), over);
            p.end();
            dialog->accept();
        });
        execWithDimMask(dialog, page);
        delete dialog;
        w.save(QStringLiteral("overlay-%1").arg(k.first), shot);
    }
}

void checkStyles(GalleryContext& w)
{
    QWidget panel;
    panel.setFixedSize(460, 250);
    panel.setStyleSheet(QStringLiteral("QWidget{background:#FFFFFF;} QCheckBox{font-size:14px;color:#333333;spacing:8px;}"
                                       "QCheckBox:disabled{color:#AAAAAA;}"
                                       "QCheckBox::indicator{width:15px;height:15px;}"));
    auto* grid = new QHBoxLayout(&panel);
    grid->setContentsMargins(24, 20, 24, 20);
    grid->setSpacing(30);
    auto* boxes = new QVBoxLayout;
    boxes->setSpacing(14);
    const QList<QPair<QString, Qt::CheckState>> states = {
        {QStringLiteral("未选中"), Qt::Unchecked},
        {QStringLiteral("部分选中"), Qt::PartiallyChecked},
        {QStringLiteral("已选中"), Qt::Checked},
    };
    // Three states, each enabled and then disabled, give six boxes; tristate lets the partial
    // state be set.
    for (bool enabled : {true, false})
        for (const auto& s : states) {
            auto* box = new QCheckBox(enabled ? s.first : s.first + QStringLiteral("（不可用）"), &panel);
            box->setTristate(true);
            box->setCheckState(s.second);
            box->setEnabled(enabled);
            installCheckIndicatorStyle(box);
            boxes->addWidget(box);
        }
    boxes->addStretch();
    grid->addLayout(boxes);

    auto* tree = new QTreeWidget(&panel);
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(false);
    tree->setStyleSheet(QStringLiteral("QTreeWidget{border:1px solid #EEEEEE;border-radius:6px;font-size:13px;color:#333333;}"
                                       "QTreeWidget::item{height:30px;}"));
    installCheckIndicatorStyle(tree);
    const QList<QPair<QString, Qt::CheckState>> rows = {
        {QStringLiteral("系统临时文件"), Qt::Checked},
        {QStringLiteral("浏览器缓存"), Qt::PartiallyChecked},
        {QStringLiteral("下载目录"), Qt::Unchecked},
        {QStringLiteral("内存转储文件"), Qt::Checked},
    };
    for (const auto& r : rows) {
        auto* item = new QTreeWidgetItem(tree, {r.first});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, r.second);
    }
    grid->addWidget(tree, 1);
    panel.show();
    w.save(QStringLiteral("check-styles"), &panel);
}

// A fixed clock for RotatingSvgIconHelper, so the spinner angles depend only on the values set
// below and not on how long drawing takes.
qint64 g_galleryClock = 0;
qint64 galleryClock()
{
    return g_galleryClock;
}

void spinners(GalleryContext& w)
{
    RotatingSvgIconHelper::setClock(&galleryClock);
    QWidget panel;
    panel.setFixedSize(460, 80);
    panel.setStyleSheet(QStringLiteral("background:#FFFFFF;"));
    auto* row = new QHBoxLayout(&panel);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(20);
    QList<QPushButton*> buttons;
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(QStringLiteral("扫描中"), &panel);
        b->setFixedSize(120, 40);
        b->setLayoutDirection(Qt::RightToLeft);
        b->setStyleSheet(QStringLiteral(
            "QPushButton{color:#FFFFFF;font-size:14px;font-weight:700;border:none;border-radius:20px;spacing:6px;"
            "background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 rgba(110,253,158,0.7),stop:1 rgba(53,177,94,0.7));}"));
        row->addWidget(b);
        buttons << b;
    }
    const int angles[] = {0, 250, 600};   // milliseconds into the turn
    // Each spinner starts at clock 0 and gets one tick at its offset, so the three show three
    // fixed stages of one turn.
    for (int i = 0; i < 3; ++i) {
        g_galleryClock = 0;
        startRotatingSvgIcon(buttons[i], image("loading"), QSize(18, 18), false);
        g_galleryClock = angles[i];
        RotatingSvgIconHelper::find(buttons[i])->tick();
        stopRotatingSvgIcon(buttons[i]);
    }
    panel.show();
    w.save(QStringLiteral("spinner"), &panel);
    RotatingSvgIconHelper::setClock(nullptr);
}

// Every picture of the collection on one sheet, with its name.
void pictureSheet(GalleryContext& w)
{
    // Resource pictures are sorted case-insensitively. The tray folders follow, each sorted on its
    // own and appended in folder order.
    QStringList names;
    QDirIterator it(QStringLiteral(":/images"));
    while (it.hasNext())
        names << it.next();
    names.sort(Qt::CaseInsensitive);
    // The tray program's pictures, one folder per density.
    for (const char* folder : {":/1", ":/2", ":/3"}) {
        QDirIterator tray(QString::fromLatin1(folder));
        QStringList more;
        while (tray.hasNext())
            more << tray.next();
        more.sort();
        names << more;
    }
    const int cell = 150, label = 28, cols = 8;
    // Rows round up: 17 pictures in 8 columns take (17 + 7) / 8 = 3 rows.
    const int rows = (names.size() + cols - 1) / cols;
    const int r = w.ratio();
    // Sized in device pixels with the ratio set, so the drawing below uses logical units: 8
    // columns of 150 are 1200 logical units and 2400 pixels wide at ratio 2.
    QImage sheet(QSize(cols * cell, rows * (cell + label)) * r, QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(r);
    sheet.fill(QColor(QStringLiteral("#EEF1F3")));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    QWidget ratioSource;   // reports the process's ratio to renderSvg
    QFont f = QApplication::font();
    f.setPixelSize(10);
    p.setFont(f);
    for (int i = 0; i < names.size(); ++i) {
        const QRect box((i % cols) * cell, (i / cols) * (cell + label), cell, cell + label);
        // Each picture area is 130 by 140, which leaves a 28-pixel strip for the name.
        const QRect pic = box.adjusted(10, 10, -10, -label);
        p.fillRect(pic, Qt::white);
        QPixmap pm;
        const QString& path = names.at(i);
        if (path.endsWith(QLatin1String(".svg"))) {
            const QSize natural = QSvgRenderer(path).defaultSize();
            // SVGs fit the area but grow to at most 3 times their natural size: a 24 by 24 picture
            // becomes 72 by 72.
            pm = renderSvg(path, natural.scaled(pic.size().boundedTo(natural * 3), Qt::KeepAspectRatio), &ratioSource);
        } else {
            QImageReader reader(path);
            QImage img = reader.read();
            if (!img.isNull()) {
                // Variants are drawn at their logical size.
                qreal dpr = hiDpiRatioOfName(path);
                // The folder, or @2x/@3x in the name, overrides hiDpiRatioOfName. A 96-pixel @2x
                // image has a logical 48, shrunk only if it exceeds the area, and is then scaled
                // to 48 times the sheet's ratio.
                if (path.contains(QLatin1String("@2x")) || path.startsWith(QLatin1String(":/2/")))
                    dpr = 2;
                else if (path.contains(QLatin1String("@3x")) || path.startsWith(QLatin1String(":/3/")))
                    dpr = 3;
                QSize logical = img.size() / dpr;
                if (logical.width() > pic.width() || logical.height() > pic.height())
                    logical.scale(pic.size(), Qt::KeepAspectRatio);
                pm = QPixmap::fromImage(img.scaled(logical * r, Qt::KeepAspectRatio, Qt::SmoothTransformation));
                pm.setDevicePixelRatio(r);
            }
        }
        if (!pm.isNull()) {
            const QSizeF s = QSizeF(pm.size()) / pm.devicePixelRatio();
            // Centred in the picture area by the pixmap's logical size.
            p.drawPixmap(QPointF(pic.x() + (pic.width() - s.width()) / 2, pic.y() + (pic.height() - s.height()) / 2), pm);
        }
        p.setPen(QColor(QStringLiteral("#333333")));
        p.drawText(QRect(box.x() + 4, pic.bottom() + 2, cell - 8, label - 4), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere,
                   path.startsWith(QLatin1String(":/images/")) ? path.mid(9) : path);
    }
    p.end();
    w.save(QStringLiteral("pictures"), sheet);
}

// The one-click scan loop, frame by frame, beside the still picture the home
// page shows when the loop is not running.
void scanAnimation(GalleryContext& w)
{
    const int r = w.ratio();
    // Any ratio above 1 uses the double-size animation.
    const QString path = r <= 1 ? QStringLiteral(":/images/render.gif") : QStringLiteral(":/images/render_2x.gif");
    QImageReader reader(path);
    QList<QImage> frames;
    for (QImage img = reader.read(); !img.isNull(); img = reader.read())
        frames << img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int shown = 5, side = 182, gap = 20;
    // Six slots of 182 plus gaps: 6 * 202 + 20 = 1232 by 222 logical.
    QImage sheet(QSize((shown + 1) * (side + gap) + gap, side + 2 * gap) * r, QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(r);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    QWidget ratioSource;
    p.drawPixmap(gap, gap, renderSvg(QStringLiteral(":/images/home_center.svg"), QSize(side, side), &ratioSource, true));
    for (int i = 0; i < shown && !frames.isEmpty(); ++i) {
        // Frames are sampled evenly: with 24 frames the indices are 0, 4, 9, 14 and 19.
        QImage f = frames.at(i * frames.size() / shown);
        // The ratio makes each frame fill 182 logical pixels whatever its pixel width: a 364-pixel
        // frame gets 2.
        f.setDevicePixelRatio(qreal(f.width()) / side);
        p.drawImage(QPointF(gap + (i + 1) * (side + gap), gap), f);
    }
    p.end();
    w.save(QStringLiteral("scan-animation"), sheet);
}

} // namespace

QWidget* GalleryContext::windowWithPage(QWidget* page, int navigationRow)
{
    return buildWindow(page, navigationRow);
}

// Centres the dialog over the window in logical units: a 400-wide dialog over a 900-wide window
// starts at x 250.
QImage GalleryContext::windowWithDialog(QWidget* window, QWidget* dialog)
{
    QImage shot = grabImage(window);
    const QImage over = grabImage(dialog);
    QPainter p(&shot);
    const QSizeF logical = QSizeF(over.size()) / over.devicePixelRatio();
    const QPointF topLeft((window->width() - logical.width()) / 2.0, (window->height() - logical.height()) / 2.0);
    p.drawImage(QRectF(topLeft, logical), over);
    p.end();
    return shot;
}

QImage GalleryContext::grabModal(QWidget* window, const std::function<void()>& open)
{
    // The dialog may come a little later (after work on a thread): looked
    // for every 10 ms for up to 5 s, until open() has returned.
    struct State {
        QImage shot;
        bool over = false;
    };
    // The poll holds a shared pointer to itself so that it can queue its own next try from a
    // timer. Each queued try checks that it is still set before calling it.
    auto state = std::make_shared<State>();
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [state, poll, window](int left) {
        // over drops a try that was already queued when open() returned.
        if (state->over)
            return;
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) {
            if (left > 0)
                QTimer::singleShot(10, window, [poll, left] {
                    if (*poll)
                        (*poll)(left - 1);
                });
            return;
        }
        // The shot comes first; closing the dialog then ends its event loop so open() can return.
        state->shot = windowWithDialog(window, dialog);
        if (auto* d = qobject_cast<QDialog*>(dialog))
            d->done(QDialog::Accepted);
    };
    // The first try runs once open() is serving events, and it starts the count of 500 tries.
    QTimer::singleShot(0, window, [poll] {
        if (*poll)
            (*poll)(500);
    });
    open();
    state->over = true;
    *poll = nullptr;   // no cycle left once it is over
    return state->shot;
}

// done is checked before the deadline, so a condition already met returns true even with ms 0.
// Between checks it serves events for up to 10 ms and sleeps 5 ms.
bool GalleryContext::waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.hasExpired(ms))
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

GalleryContext::GalleryContext(const QString& dir, int ratio)
    : m_dir(dir)
    , m_ratio(ratio)
{
}

bool GalleryContext::save(const QString& name, const QImage& img)
{
    const QString file = QDir(m_dir).filePath(QStringLiteral("%1@%2x.png").arg(name).arg(m_ratio));
    if (!img.save(file, "PNG")) {
        std::fprintf(stderr, "ui-gallery: cannot write %s\n", qPrintable(file));
        // m_ok stays false once any save has failed, so later saves also return false; the return
        // value is the run's state and not only this save's.
        m_ok = false;
    }
    return m_ok;
}

bool GalleryContext::save(const QString& name, QWidget* widget)
{
    return save(name, grabImage(widget));
}

QImage GalleryContext::grabImage(QWidget* w)
{
    // Polishing and activating the layout set the geometry before the grab. The events served
    // afterwards let pending layout and paint work run.
    w->ensurePolished();
    if (QLayout* l = w->layout())
        l->activate();
    // Program icons are read in the background: the picture shows them.
    waitFor([] { return appIconReadsPending() == 0; }, 5000);
    QCoreApplication::processEvents();
    return w->grab().toImage();
}

namespace {

struct PageEntry {
    const char* name;
    GalleryPageFn fn;
};

QList<PageEntry>& registeredPages()
{
    // Built on first use, so entries appended during any file's static initialisation find it
    // ready.
    static QList<PageEntry> pages;
    return pages;
}

} // namespace

// The artwork a gallery program's icon is drawn from, by its file name.
QString galleryArtwork(const QString& host)
{
    // The lower-cased file name is matched by substring in list order, and the first match wins:
    // "WeChatSetup.exe" gives "wechat". A name that matches nothing gives "notes".
    const QString name = QFileInfo(host).fileName().toLower();
    static const QList<QPair<const char*, const char*>> byName = {
        {"wechat", "wechat"}, {"qq", "qq"}, {"cloudmusic", "music"}, {"onedrive", "cloud"}, {"thunder", "video"},
        {"ctfmon", "keyboard"}, {"securityhealth", "shield"}, {"chrome", "chrome"}, {"msedge", "edge"},
        {"wps", "wps"}, {"ksolaunch", "wps"}, {"7z", "zip"}, {"python", "python"}, {"baidu", "netdisk"},
        {"updater", "sync"}, {"snap", "video"}, {"kingsoft", "wps"}, {"7-zip", "zip"}, {"{7b1a9c44}", "python"},
    };
    for (const auto& e : byName)
        if (name.contains(QLatin1String(e.first)))
            return QString::fromLatin1(e.second);
    return QStringLiteral("notes");
}

void writeGalleryFile(const QString& windowsPath, const QByteArray& content)
{
    // Maps the Windows-style path into the fake machine's folder. If the file cannot be opened, it
    // is skipped without a message.
    const QString host = kplat::hostPath(windowsPath);
    QDir().mkpath(QFileInfo(host).path());
    QFile f(host);
    if (!f.open(QIODevice::WriteOnly))
        return;
    // A program standing for one of the machine's is a small real one with
    // its own icon, as the demo machine's are.
    if (content == QByteArrayLiteral("MZ") && host.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        f.write(demo::programBytes({demo::programArtwork(galleryArtwork(host), 16), demo::programArtwork(galleryArtwork(host), 32),
                                    demo::programArtwork(galleryArtwork(host), 48)}));
    else
        f.write(content);
}

bool registerGalleryPage(const char* name, GalleryPageFn fn)
{
    // Pages run in the order they are registered here.
    registeredPages().append({name, fn});
    return true;
}

KESTRUNE_GALLERY_PAGE("landing pages", landingPages)
KESTRUNE_GALLERY_PAGE("overlays", overlays)
KESTRUNE_GALLERY_PAGE("check styles", checkStyles)
KESTRUNE_GALLERY_PAGE("spinner", spinners)
KESTRUNE_GALLERY_PAGE("capacity cards", diskCards)
KESTRUNE_GALLERY_PAGE("scan animation", scanAnimation)
KESTRUNE_GALLERY_PAGE("pictures", pictureSheet)

void onNextModal(std::function<void(QWidget*)> fn, int settleMs)
{
    // The timer has no parent and polls every 20 ms. At the first modal widget it stops and
    // deletes itself, then calls fn settleMs later with the widget as context, so the call is
    // dropped if the widget is destroyed first.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, fn, settleMs] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            QTimer::singleShot(settleMs, w, [w, fn] { fn(w); });
        }
    });
    timer->start();
}

QImage grabMessageBox(const std::function<void()>& open, QMessageBox::StandardButton answer)
{
    QImage shot;
    // Armed before open() because open() blocks in the box's own loop. The shot is taken, then the
    // chosen button closes the box, and open() returns with shot set.
    onNextModal([&shot, answer](QWidget* d) {
        shot = GalleryContext::grabImage(d);
        if (auto* box = qobject_cast<QMessageBox*>(d))
            if (QAbstractButton* b = box->button(answer))
                b->click();
    });
    open();
    return shot;
}

bool runGallery(const QString& dir, int ratio)
{
    kestruneInitResources();
    kestruneInitTrayResources();
    QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei UI"), 9));
    // This machine, with 237.9 GiB total and 152.3 free on C, lasts for the whole run; pages that
    // need other figures make their own on top of it.
    FakeMachine machine(237.9, 152.3);
    if (!machine.isValid()) {
        std::fprintf(stderr, "ui-gallery: cannot make the fake machine\n");
        return false;
    }
    GalleryContext context(dir, ratio);
    // KESTRUNE_GALLERY_PAGES (names, comma-separated) draws only those pages.
    const QStringList only = qEnvironmentVariable("KESTRUNE_GALLERY_PAGES").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const PageEntry& page : registeredPages()) {
        // Names must match a page's registered name exactly.
        if (only.isEmpty() || only.contains(QString::fromUtf8(page.name)))
            page.fn(context);
    }
    return context.ok();
}

/*
 * Builds a frameless window from an XML skin file in a resource folder and routes its events into
 * a small set of overridable hooks. create reads the root Window element for size, drag area,
 * background and icon; Builder then walks the child elements, making labels, buttons, check boxes,
 * edit boxes, progress bars, panels and stacked pages, and registers each named one for lookup by
 * name. Clicks reach the window by name through notifyFromControl, while timers and posted
 * messages arrive in HandleCustomMessage under the subclass's own ids. Closing, Escape and
 * OnCloseRequest lead to destroyWindow, which runs OnFinalMessage once. InitWindow runs only after
 * the whole skin has been built.
 */
#include "setup/ui/skinwindow.h"

#include "platform/appstyle.h"
#include "platform/uistartup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include <cstdlib>
#include <utility>

namespace ksetup {

// Default reaction to a skin that cannot be built: a critical box with the message, then the
// process ends with code 1. As a static std::function it can be replaced before create; when it is
// empty, create just returns false and keeps the message in d->error.
std::function<void(const QString&)> SkinWindow::skinLoadFailed = [](const QString& message) {
    QMessageBox::critical(nullptr, QStringLiteral("错误"), message);
    std::exit(1);
};

namespace {

// Registered once at static initialisation; postMessage wraps msg, wParam and lParam in this type
// so event() can hand them to HandleCustomMessage later, from the event queue.
const QEvent::Type kPostedMessageEvent = QEvent::Type(QEvent::registerEventType());

class PostedMessage : public QEvent {
public:
    PostedMessage(int m, quintptr w, qintptr l) : QEvent(kPostedMessageEvent), msg(m), wParam(w), lParam(l) {}
    int msg;
    quintptr wParam;
    qintptr lParam;
};

// Expects "x,y,w,h" with exactly four integers, each from 0 to 10000. For example "10, 20,300,40"
// gives QRect(10,20,300,40) with ok true, while "10,20,300" gives ok false and an empty rect.
QRect parseRect(const QString& text, bool* ok)
{
    const QStringList p = text.split(QLatin1Char(','));
    *ok = p.size() == 4;
    if (!*ok)
        return QRect();
    int v[4];
    // A part that does not parse, or is out of range, only clears ok; the rect is still built from
    // the values read.
    for (int i = 0; i < 4; ++i) {
        bool good = false;
        v[i] = p.at(i).trimmed().toInt(&good);
        if (!good || v[i] < 0 || v[i] > 10000)
            *ok = false;
    }
    return QRect(v[0], v[1], v[2], v[3]);
}

// Returns a pixmap of size*ratio device pixels marked with ratio, so it paints at the logical
// size: 16x16 at ratio 2 is a 32x32 buffer. A null pixmap means failure, and every caller treats
// that as an error.
QPixmap loadPicture(const QString& file, const QSize& size, qreal ratio)
{
    if (file.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QSvgRenderer r(file);
        if (!r.isValid())
            return QPixmap();
        // The SVG is rendered over the whole transparent buffer and fills its size. A raster
        // picture below keeps its aspect ratio instead, so it may come out narrower on one side.
        QPixmap pm(size * ratio);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        r.render(&p);
        p.end();
        pm.setDevicePixelRatio(ratio);
        return pm;
    }
    QPixmap pm(file);
    if (pm.isNull())
        return pm;
    pm = pm.scaled(size * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pm.setDevicePixelRatio(ratio);
    return pm;
}

// An Option's pictures, by property: the box as it looks unticked and ticked.
constexpr const char* kNormalImage = "kestruneSkinNormalImage";
constexpr const char* kSelectedImage = "kestruneSkinSelectedImage";
constexpr const char* kSkinOption = "kestruneSkinOption";
// Side of the check box in logical pixels: the indicator metric reported by the style and the size
// at which Option pictures are checked when the skin is built.
constexpr int kOptionBoxSize = 16;

// The skin's check box shows a box in both states, as the suite's other
// windows do: the Option's pictures when the skin names them, else a box
// drawn in the skin's colours. Shared by every Option, owned by the
// application.
class SkinOptionStyle : public QProxyStyle {
public:
    SkinOptionStyle() : QProxyStyle(kplat::newStyleLikeApplications()) {}

    // Made on first use and parented to qApp, so the application deletes it. If it is ever
    // destroyed, the QPointer reads null and the next call makes a new one.
    static SkinOptionStyle* shared()
    {
        static QPointer<SkinOptionStyle> style;
        if (!style) {
            style = new SkinOptionStyle;
            style->setParent(qApp);
        }
        return style;
    }

    // Only widgets carrying the kSkinOption property get the 16-pixel indicator; every other
    // widget keeps the base style's metric.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if ((metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) && widget
            && widget->property(kSkinOption).toBool())
            return kOptionBoxSize;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element != PE_IndicatorCheckBox || !option || !painter || !widget
            || !widget->property(kSkinOption).toBool()) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // A partly checked box (NoChange) counts as ticked and shows the selected picture.
        const bool on = option->state & (State_On | State_NoChange);
        const QString file = widget->property(on ? kSelectedImage : kNormalImage).toString();
        // The box is centred in the indicator rect and never larger than 16. For a 20x18 rect at
        // (0,0), side is 16 and the box sits at (2,1).
        const int side = qMin(kOptionBoxSize, qMin(option->rect.width(), option->rect.height()));
        const QRect box(option->rect.x() + (option->rect.width() - side) / 2,
                        option->rect.y() + (option->rect.height() - side) / 2, side, side);
        const qreal ratio = widget->devicePixelRatioF() > 0 ? widget->devicePixelRatioF() : 1.0;
        // With no picture named, or one that fails to load, drawing falls through to drawBox.
        const QPixmap pm = file.isEmpty() ? QPixmap() : picture(file, box.size(), ratio);
        if (!pm.isNull()) {
            painter->drawPixmap(box.topLeft(), pm);
            return;
        }
        drawBox(painter, box, on);
    }

    // The box the skin gets when it names no pictures.
    static void drawBox(QPainter* painter, const QRectF& box, bool on)
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Every coordinate is given on a 16-unit grid scaled by the box width, so any side keeps
        // the same shape; a 16-pixel box has unit 1. save and restore leave the caller's painter
        // unchanged.
        const qreal unit = box.width() / 16.0;
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(0x2F, 0x7B, 0xF6));
            painter->drawRoundedRect(box.adjusted(0.5 * unit, 0.5 * unit, -0.5 * unit, -0.5 * unit), 3.5 * unit,
                                     3.5 * unit);
            QPen tick(Qt::white, 1.8 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter->setPen(tick);
            painter->setBrush(Qt::NoBrush);
            const QPointF o = box.topLeft();
            const QPointF points[] = {o + QPointF(4.2, 8.2) * unit, o + QPointF(6.8, 10.8) * unit,
                                      o + QPointF(11.8, 5.6) * unit};
            painter->drawPolyline(points, 3);
        } else {
            painter->setPen(QPen(QColor(0xBF, 0xC5, 0xCB), 1.2 * unit));
            painter->setBrush(Qt::white);
            painter->drawRoundedRect(box.adjusted(unit, unit, -unit, -unit), 3 * unit, 3 * unit);
        }
        painter->restore();
    }

private:
    QPixmap picture(const QString& file, const QSize& size, qreal ratio) const
    {
        // The key holds file, width and ratio. Failed loads are cached as null pixmaps too, so a
        // bad file is read only once; the cache is mutable because drawPrimitive is const.
        const QString key = QStringLiteral("%1|%2|%3").arg(file).arg(size.width()).arg(ratio);
        const auto it = m_cache.constFind(key);
        if (it != m_cache.constEnd())
            return it.value();
        const QPixmap pm = loadPicture(file, size, ratio);
        m_cache.insert(key, pm);
        return pm;
    }

    mutable QHash<QString, QPixmap> m_cache;
};

// Maps the skin's style attribute to a style sheet; a missing or unknown style gets the plain grey
// default.
QString buttonStyle(const QString& style)
{
    if (style == QLatin1String("primary"))
        return QStringLiteral("QPushButton{background:#2F7BF6;color:white;border:none;border-radius:6px;font-size:16px;}"
                              "QPushButton:hover{background:#4A8EF8;}QPushButton:pressed{background:#2466D0;}"
                              "QPushButton:disabled{background:#A9C6F8;}");
    if (style == QLatin1String("secondary"))
        return QStringLiteral("QPushButton{background:white;color:#2F7BF6;border:1px solid #2F7BF6;border-radius:6px;"
                              "font-size:14px;}QPushButton:hover{background:#EEF4FE;}");
    if (style == QLatin1String("link"))
        return QStringLiteral("QPushButton{background:transparent;color:#2F7BF6;border:none;text-align:left;"
                              "font-size:12px;}QPushButton:hover{text-decoration:underline;}");
    if (style == QLatin1String("close"))
        return QStringLiteral("QPushButton{background:transparent;color:#8A93A3;border:none;font-size:20px;}"
                              "QPushButton:hover{color:white;background:#E5484D;}");
    if (style == QLatin1String("card"))
        return QStringLiteral("QPushButton{background:#F4F8FF;color:#1F2D3D;border:1px solid #D6E4FB;border-radius:8px;"
                              "font-size:13px;text-align:left;padding-left:14px;}"
                              "QPushButton:hover{border-color:#2F7BF6;background:#EAF2FF;}");
    return QStringLiteral("QPushButton{background:#F2F3F5;color:#333;border:1px solid #DCDFE6;border-radius:4px;}");
}

} // namespace

struct SkinWindow::Private {
    // Name to widget, filled by Builder; when names repeat, the first widget keeps the entry.
    QHash<QString, QWidget*> controls;
    QHash<int, int> timers;   // our id -> Qt's id
    QHash<int, int> timerIds; // Qt's id -> our id
    QString folder;
    QRect captionRect;
    QColor background = Qt::white;
    QPoint dragOffset;
    bool dragging = false;
    // Set once by destroyWindow. From then on closeEvent accepts, and a second destroyWindow does
    // nothing.
    bool destroying = false;
    QString error;
};

// A top-level window without the system frame; the skin paints its border and the caption rect
// lets it be dragged. d is owned and deleted in the destructor.
SkinWindow::SkinWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
    , d(new Private)
{
    // The suite's one font, whatever the application was given: Latin
    // letters and digits in the same face as the Chinese beside them.
    setFont(kplat::applicationUiFont());
}

SkinWindow::~SkinWindow()
{
    delete d;
}

namespace {

// Carries the resource folder, against which file attributes are resolved, the window's name
// table, and the first error, which stops the build.
struct Builder {
    QString folder;
    QHash<QString, QWidget*>* controls;
    QString error;

    // Every named widget gets the name as objectName, and clicks report it. Only the first widget
    // with a given name enters the table, so later duplicates cannot be looked up.
    void named(QWidget* w, const QXmlStreamAttributes& a)
    {
        const QString name = a.value(QLatin1String("name")).toString();
        if (!name.isEmpty()) {
            w->setObjectName(name);
            if (!controls->contains(name))
                controls->insert(name, w);
        }
    }

    // pos is required on every control; if it is missing or bad, the whole skin fails with a
    // message that quotes the text.
    bool place(QWidget* w, const QXmlStreamAttributes& a)
    {
        bool ok = false;
        const QRect r = parseRect(a.value(QLatin1String("pos")).toString(), &ok);
        if (!ok) {
            error = QStringLiteral("控件位置无效：") + a.value(QLatin1String("pos")).toString();
            return false;
        }
        w->setGeometry(r);
        return true;
    }

    // Builds the children of the current element into parent.
    bool children(QXmlStreamReader& xml, QWidget* parent, SkinWindow* window)
    {
        // readNextStartElement returns false at the end of the current element, so this loop reads
        // exactly the children of the element the reader is in. Leaf controls skip their own
        // content; Panel and TabLayout read theirs through recursion.
        while (xml.readNextStartElement()) {
            const QString tag = xml.name().toString();
            const QXmlStreamAttributes a = xml.attributes();
            QWidget* w = nullptr;
            if (tag == QLatin1String("Label") || tag == QLatin1String("Image")) {
                auto* l = new QLabel(parent);
                const QString file = a.value(QLatin1String("file")).toString();
                l->setText(a.value(QLatin1String("text")).toString());
                QString css = QStringLiteral("background:transparent;");
                if (a.hasAttribute(QLatin1String("color")))
                    css += QStringLiteral("color:%1;").arg(a.value(QLatin1String("color")).toString());
                if (a.hasAttribute(QLatin1String("size")))
                    css += QStringLiteral("font-size:%1px;").arg(a.value(QLatin1String("size")).toInt());
                if (a.value(QLatin1String("bold")) == QLatin1String("1"))
                    css += QStringLiteral("font-weight:bold;");
                l->setStyleSheet(css);
                const QString align = a.value(QLatin1String("align")).toString();
                const QString valign = a.value(QLatin1String("valign")).toString();
                // Defaults are left and vertically centred. align="right" with valign="top" gives
                // AlignRight|AlignTop.
                l->setAlignment((valign == QLatin1String("top") ? Qt::AlignTop
                                 : valign == QLatin1String("bottom") ? Qt::AlignBottom : Qt::AlignVCenter)
                                | (align == QLatin1String("center") ? Qt::AlignHCenter
                                   : align == QLatin1String("right") ? Qt::AlignRight : Qt::AlignLeft));
                l->setWordWrap(a.value(QLatin1String("wrap")) == QLatin1String("1"));
                // Placed before the picture is loaded, because loadPicture sizes the picture to
                // the label's geometry.
                if (!place(l, a))
                    return false;
                if (!file.isEmpty()) {
                    const QString path = QDir(folder).filePath(file);
                    const QPixmap pm = loadPicture(path, l->size(), qApp->devicePixelRatio());
                    if (pm.isNull()) {
                        error = QStringLiteral("无法加载图片：") + file;
                        return false;
                    }
                    l->setPixmap(pm);
                }
                w = l;
                xml.skipCurrentElement();
            } else if (tag == QLatin1String("Button")) {
                auto* b = new QPushButton(a.value(QLatin1String("text")).toString(), parent);
                b->setStyleSheet(buttonStyle(a.value(QLatin1String("style")).toString()));
                b->setCursor(Qt::PointingHandCursor);
                // Buttons and options never take keyboard focus, so Return and Escape keep
                // reaching the window's own key handling.
                b->setFocusPolicy(Qt::NoFocus);
                if (!place(b, a))
                    return false;
                // The name is read at click time, and the call is made synchronously with
                // ("click", name).
                QObject::connect(b, &QPushButton::clicked, window, [window, b] {
                    QMetaObject::invokeMethod(window, "notifyFromControl", Qt::DirectConnection,
                                              Q_ARG(QString, QStringLiteral("click")), Q_ARG(QString, b->objectName()));
                });
                w = b;
                xml.skipCurrentElement();
            } else if (tag == QLatin1String("Option")) {
                auto* c = new QCheckBox(a.value(QLatin1String("text")).toString(), parent);
                // The box's pictures, as the kit's Option names them; the
                // style draws a box of its own for a skin without them.
                c->setProperty(kSkinOption, true);
                // Each named picture is loaded once at 16x16 only to check that it can be read;
                // the path is stored, and the style draws it later.
                for (const auto& image : {std::make_pair("normalimage", kNormalImage),
                                          std::make_pair("selectedimage", kSelectedImage)}) {
                    const QString file = a.value(QLatin1String(image.first)).toString();
                    if (file.isEmpty())
                        continue;
                    const QString path = QDir(folder).filePath(file);
                    if (loadPicture(path, QSize(kOptionBoxSize, kOptionBoxSize), 1.0).isNull()) {
                        error = QStringLiteral("无法加载图片：") + file;
                        return false;
                    }
                    c->setProperty(image.second, path);
                }
                // The style before the style sheet, which then wraps it.
                c->setStyle(SkinOptionStyle::shared());
                c->setStyleSheet(QStringLiteral("QCheckBox{color:#606266;font-size:12px;background:transparent;"
                                                "spacing:6px;}"));
                c->setFocusPolicy(Qt::NoFocus);
                if (!place(c, a))
                    return false;
                // clicked is emitted only by user toggles, not by setChecked, so "selectchanged"
                // reports only changes the user makes.
                QObject::connect(c, &QCheckBox::clicked, window, [window, c] {
                    QMetaObject::invokeMethod(window, "notifyFromControl", Qt::DirectConnection,
                                              Q_ARG(QString, QStringLiteral("selectchanged")),
                                              Q_ARG(QString, c->objectName()));
                });
                w = c;
                xml.skipCurrentElement();
            } else if (tag == QLatin1String("Edit")) {
                auto* e = new QLineEdit(parent);
                e->setStyleSheet(QStringLiteral("QLineEdit{border:1px solid #DCDFE6;border-radius:4px;padding:0 8px;"
                                                "font-size:13px;color:#303133;background:white;}"
                                                "QLineEdit:focus{border-color:#2F7BF6;}"));
                if (!place(e, a))
                    return false;
                w = e;
                xml.skipCurrentElement();
            } else if (tag == QLatin1String("Progress")) {
                // Always 0 to 100 with no text; callers set a percentage.
                auto* p = new QProgressBar(parent);
                p->setRange(0, 100);
                p->setTextVisible(false);
                p->setStyleSheet(QStringLiteral("QProgressBar{border:none;border-radius:4px;background:#E4E9F2;}"
                                                "QProgressBar::chunk{border-radius:4px;background:#2F7BF6;}"));
                if (!place(p, a))
                    return false;
                w = p;
                xml.skipCurrentElement();
            } else if (tag == QLatin1String("Panel")) {
                auto* p = new QWidget(parent);
                // This default name is replaced by named() when the Panel has a name attribute.
                // Background and radius go straight into the style sheet; a missing radius becomes
                // 0.
                p->setObjectName(QStringLiteral("panel"));
                p->setAttribute(Qt::WA_StyledBackground);
                p->setStyleSheet(QStringLiteral("background:%1;border-radius:%2px;")
                                     .arg(a.value(QLatin1String("background")).toString())
                                     .arg(a.value(QLatin1String("radius")).toInt()));
                // Placed first; the children are then built into the panel, so their pos values
                // are relative to it.
                if (!place(p, a) || !children(xml, p, window))
                    return false;
                w = p;
            } else if (tag == QLatin1String("TabLayout")) {
                // Each Page becomes one stack page in file order, so a page's index is its
                // position in the skin; any other child tag fails the build.
                auto* s = new QStackedWidget(parent);
                if (!place(s, a))
                    return false;
                while (xml.readNextStartElement()) {
                    if (xml.name() != QLatin1String("Page")) {
                        error = QStringLiteral("TabLayout 只能包含 Page");
                        return false;
                    }
                    auto* page = new QWidget(s);
                    if (!children(xml, page, window))
                        return false;
                    s->addWidget(page);
                }
                w = s;
            } else {
                // An unknown tag fails the whole skin rather than being skipped.
                error = QStringLiteral("未知的控件：") + tag;
                return false;
            }
            named(w, a);
            if (a.hasAttribute(QLatin1String("tooltip")))
                w->setToolTip(a.value(QLatin1String("tooltip")).toString());
        }
        // A malformed document also ends readNextStartElement, so the error is checked here so it
        // is not taken for the end of the element.
        if (xml.hasError()) {
            error = xml.errorString();
            return false;
        }
        return true;
    }
};

} // namespace

// The skin file must open and be at most 1 MiB, and its root must be Window; any failure stops
// before InitWindow.
bool SkinWindow::create(const QString& resourceFolder, const QString& caption)
{
    d->folder = resourceFolder;
    setWindowTitle(caption);
    const QString skin = QDir(resourceFolder).filePath(GetSkinFile());
    QFile f(skin);
    QString error;
    bool ok = false;
    if (!f.open(QIODevice::ReadOnly) || f.size() > 1024 * 1024) {
        error = QStringLiteral("无法读取界面描述文件：") + QDir::toNativeSeparators(skin);
    } else {
        QXmlStreamReader xml(f.readAll());
        if (!xml.readNextStartElement() || xml.name() != QLatin1String("Window")) {
            error = QStringLiteral("界面描述文件格式错误：") + GetSkinFile();
        } else {
            const QXmlStreamAttributes a = xml.attributes();
            const QStringList size = a.value(QLatin1String("size")).toString().split(QLatin1Char(','));
            // size "w,h" fixes the window size; with any other number of parts the size is left
            // alone.
            if (size.size() == 2)
                setFixedSize(size.at(0).toInt(), size.at(1).toInt());
            bool captionOk = false;
            // Without a usable caption attribute the rect is empty, and the window cannot be
            // dragged.
            d->captionRect = parseRect(a.value(QLatin1String("caption")).toString(), &captionOk);
            if (a.hasAttribute(QLatin1String("background")))
                d->background = QColor(a.value(QLatin1String("background")).toString());
            const QString icon = a.value(QLatin1String("icon")).toString();
            if (!icon.isEmpty()) {
                QIcon ic;
                // The icon is offered at 16 and 32 pixels.
                for (int s : {16, 32})
                    ic.addPixmap(loadPicture(QDir(resourceFolder).filePath(icon), QSize(s, s), 1.0));
                setWindowIcon(ic);
            }
            // The Window's children are built straight into the window itself.
            Builder b{resourceFolder, &d->controls, QString()};
            ok = b.children(xml, this, this);
            if (!ok)
                error = QStringLiteral("界面描述文件 %1 无法加载：%2").arg(GetSkinFile(), b.error);
        }
    }
    // The message is kept in d->error and passed to the hook, which by default never returns.
    if (!ok) {
        d->error = error;
        if (skinLoadFailed)
            skinLoadFailed(error);
        return false;
    }
    // Runs only after every control exists, so InitWindow's lookups by name can find them.
    setObjectName(GetWindowClassName());
    InitWindow();
    return true;
}

template <typename T>
static T* controlAs(const QHash<QString, QWidget*>& controls, const QString& name)
{
    // Null when no such name exists or the widget is of another type; label() on a Button's name
    // gives null.
    return qobject_cast<T*>(controls.value(name));
}

QStackedWidget* SkinWindow::tabLayout(const QString& name) const { return controlAs<QStackedWidget>(d->controls, name); }
QLabel* SkinWindow::label(const QString& name) const { return controlAs<QLabel>(d->controls, name); }

// The picture is fitted to the label's current size. On false, the label keeps what it showed
// before.
bool SkinWindow::setPicture(const QString& name, const QString& file)
{
    QLabel* l = label(name);
    if (!l)
        return false;
    const QPixmap pm = loadPicture(QDir(d->folder).filePath(file), l->size(), qApp->devicePixelRatio());
    if (pm.isNull())
        return false;
    l->setPixmap(pm);
    return true;
}
QAbstractButton* SkinWindow::button(const QString& name) const { return controlAs<QAbstractButton>(d->controls, name); }
QCheckBox* SkinWindow::option(const QString& name) const { return controlAs<QCheckBox>(d->controls, name); }
QLineEdit* SkinWindow::editBox(const QString& name) const { return controlAs<QLineEdit>(d->controls, name); }
QProgressBar* SkinWindow::progress(const QString& name) const { return controlAs<QProgressBar>(d->controls, name); }

// id is the caller's own id. Setting it again kills the earlier Qt timer first, so setTimer(1001,
// 80) twice leaves one timer.
void SkinWindow::setTimer(int id, int msecs)
{
    killTimer(id);
    const int qtId = startTimer(msecs, Qt::PreciseTimer);
    d->timers.insert(id, qtId);
    d->timerIds.insert(qtId, id);
}

// Takes the caller's id, not Qt's; an unknown id does nothing. Both maps are cleared so they stay
// inverse to each other.
void SkinWindow::killTimer(int id)
{
    const auto it = d->timers.find(id);
    if (it == d->timers.end())
        return;
    QObject::killTimer(it.value());
    d->timerIds.remove(it.value());
    d->timers.erase(it);
}

void SkinWindow::killAllTimers()
{
    // keys() is a copy, so killTimer can erase from the map while this loops.
    for (int id : d->timers.keys())
        killTimer(id);
}

bool SkinWindow::hasTimer(int id) const
{
    return d->timers.contains(id);
}

void SkinWindow::postMessage(int msg, quintptr wParam, qintptr lParam)
{
    // Queued, not delivered now: HandleCustomMessage sees it later through event(), once control
    // returns to the event loop.
    QCoreApplication::postEvent(this, new PostedMessage(msg, wParam, lParam));
}

// The default handles Escape only; Return is left unhandled.
bool SkinWindow::ResponseDefaultKeyEvent(int key)
{
    if (key == Qt::Key_Escape) {
        destroyWindow();
        return true;
    }
    return false;
}

bool SkinWindow::HandleCustomMessage(int, quintptr, qintptr)
{
    return false;
}

void SkinWindow::Notify(const QString&, const QString&) {}

void SkinWindow::OnCloseRequest()
{
    destroyWindow();
}

void SkinWindow::destroyWindow()
{
    // Runs only once. Timers are killed first so no kMsgTimer arrives during OnFinalMessage, and
    // the window is hidden rather than closed.
    if (d->destroying)
        return;
    d->destroying = true;
    killAllTimers();
    hide();
    OnFinalMessage();
}

void SkinWindow::keyPressEvent(QKeyEvent* e)
{
    const int key = e->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Enter is passed on as Return. Escape destroys the window even when the subclass does not
        // handle it, and all three keys are consumed either way.
        if (!ResponseDefaultKeyEvent(key == Qt::Key_Enter ? int(Qt::Key_Return) : key) && key == Qt::Key_Escape)
            destroyWindow();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void SkinWindow::closeEvent(QCloseEvent* e)
{
    // Once destroyWindow has started, closing is allowed. Before that, every close request is
    // refused and handed to OnCloseRequest.
    if (d->destroying) {
        e->accept();
        return;
    }
    e->ignore();
    OnCloseRequest();
}

bool SkinWindow::event(QEvent* e)
{
    if (e->type() == kPostedMessageEvent) {
        auto* m = static_cast<PostedMessage*>(e);
        // The handler's return value is not used; the posted event always counts as handled.
        HandleCustomMessage(m->msg, m->wParam, m->lParam);
        return true;
    }
    // Return and Escape reach the window even when a control (the folder
    // box) holds the focus.
    if (e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Accepting the override makes Escape arrive as an ordinary key press rather than being
        // taken as a shortcut.
        if (k->key() == Qt::Key_Escape) {
            e->accept();
            return true;
        }
    }
    return QWidget::event(e);
}

void SkinWindow::timerEvent(QTimerEvent* e)
{
    const auto it = d->timerIds.find(e->timerId());
    if (it == d->timerIds.end()) {
        QWidget::timerEvent(e);
        return;
    }
    // Qt's timer id is turned back into the caller's id, which goes in wParam; timers not made
    // through setTimer go to the base class.
    HandleCustomMessage(kMsgTimer, quintptr(it.value()), 0);
}

void SkinWindow::mousePressEvent(QMouseEvent* e)
{
    // Only a left press inside the caption rect starts a drag. The offset keeps the grabbed point
    // under the cursor.
    if (e->button() == Qt::LeftButton && d->captionRect.contains(e->pos())) {
        d->dragging = true;
        d->dragOffset = e->globalPos() - frameGeometry().topLeft();
    }
    QWidget::mousePressEvent(e);
}

void SkinWindow::mouseMoveEvent(QMouseEvent* e)
{
    // Any move without the left button held ends the drag.
    if (d->dragging && (e->buttons() & Qt::LeftButton))
        move(e->globalPos() - d->dragOffset);
    else
        d->dragging = false;
    QWidget::mouseMoveEvent(e);
}

void SkinWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), d->background);
    p.setPen(QColor(0xDC, 0xDF, 0xE6));
    // Drawing to one pixel short of the size keeps the right and bottom edges of the 1-pixel
    // border inside the window.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace ksetup

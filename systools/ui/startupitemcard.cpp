#include "startupitemcard.h"

#include "kit/ui/checkindicatorstyle.h"
#include "kit/ui/uihelpers.h"
#include "kit/ui/appicon.h"
#include "platform/paths.h"
#include "systools/startupitems.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QtMath>

#include <cmath>

namespace {

constexpr int kCardWidth = 90;
constexpr int kPictureSide = 52;

// A click on a checked (or partly checked) box unchecks it, so the partly
// checked state is never reached by clicking.
class StartupItemCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override { setCheckState(checkState() == Qt::Unchecked ? Qt::Checked : Qt::Unchecked); }
};

// The file or folder whose picture stands for an entry: the program as the
// system finds it, else whatever its command names when that exists.
QString pictureSource(const QString& command)
{
    const QString program = startupProgramPath(command);
    if (!program.isEmpty() && !program.startsWith(QLatin1String("//")))
        return program;
    const QString named = startupIconPath(command);
    if (!kplat::hasDriveLetter(named))
        return QString();
    const QString host = kplat::resolveCase(kplat::hostPath(named));
    return QFileInfo::exists(host) ? host : QString();
}

constexpr int kDetailsWidth = 420;
constexpr int kDetailsMargin = 24;
constexpr int kDetailKeyWidth = 84;
constexpr int kDetailSpacing = 10;

// A value of the details dialog: selectable, wrapped wherever needed (a
// command line is a long run of characters without blanks), as tall as its
// text.
QTextEdit* detailValue(const QString& text, QWidget* parent)
{
    const int width = kDetailsWidth - 2 * kDetailsMargin - kDetailKeyWidth - kDetailSpacing;
    auto* v = new QTextEdit(parent);
    v->setReadOnly(true);
    v->setFrameShape(QFrame::NoFrame);
    v->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    v->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->setStyleSheet(QStringLiteral("QTextEdit{background:transparent;font-size:14px;color:#222222;}"));
    QFont f = v->font();
    f.setPixelSize(14);
    v->setFont(f);
    v->document()->setDocumentMargin(0);
    v->setPlainText(text);
    // The height the text takes at this width, laid out apart: the edit's own
    // document follows the widget's current width until it is shown.
    QTextDocument measure;
    measure.setDefaultFont(f);
    measure.setDocumentMargin(0);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    measure.setDefaultTextOption(wrap);
    measure.setPlainText(text);
    measure.setTextWidth(width);
    v->setFixedSize(width, qCeil(measure.size().height()));
    return v;
}

void addDetailRow(QVBoxLayout* layout, QWidget* parent, const QString& key, const QString& value)
{
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(kDetailSpacing);
    auto* k = new QLabel(key, row);
    k->setFixedWidth(kDetailKeyWidth);
    k->setStyleSheet(QStringLiteral("font-size:14px;color:#666666;"));
    k->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    h->addWidget(k, 0, Qt::AlignTop);
    h->addWidget(detailValue(value.isEmpty() ? QStringLiteral("无") : value, row), 1, Qt::AlignTop);
    layout->addWidget(row);
    layout->addSpacing(12);
}

} // namespace

QString startupTypeText(const QString& type)
{
    if (type.compare(QLatin1String("current_user"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("当前用户启动项");
    if (type.compare(QLatin1String("all_users"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("所有用户启动项");
    if (type.compare(QLatin1String("invalid"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("无效启动项");
    return type;
}

QString startupDelayText(int delayMs)
{
    return QStringLiteral("%1秒").arg(delayMs / 1000.0, 0, 'f', 1);
}

QPixmap fitIconPixmap(const QPixmap& pixmap, const QSize& size, qreal ratio)
{
    if (pixmap.isNull())
        return QPixmap();
    const QSize target(qMax(1, int(std::lround(size.width() * ratio))), qMax(1, int(std::lround(size.height() * ratio))));
    QImage img = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRect bounds = visibleBounds(img);
    if (!bounds.isEmpty())
        img = img.copy(bounds);
    img.setDevicePixelRatio(1);
    const QImage scaled = img.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QImage canvas(target, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QPoint((target.width() - scaled.width()) / 2, (target.height() - scaled.height()) / 2), scaled);
    }
    QPixmap out = QPixmap::fromImage(canvas);
    out.setDevicePixelRatio(ratio);
    return out;
}

QDialog* createStartupDetailsDialog(const StartupItem& item, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(QStringLiteral("启动项详情"));
    dialog->setModal(true);
    dialog->setStyleSheet(QStringLiteral(
        "QDialog{background:#FFFFFF;}QLabel{color:#333333;}QPushButton{background:#35C46A;color:#FFFFFF;"
        "border:none;border-radius:16px;font-size:14px;}QPushButton:hover{background:#31B560;}"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(kDetailsMargin, 20, kDetailsMargin, 20);
    layout->setSpacing(0);
    auto* heading = new QLabel(QStringLiteral("启动项详情"), dialog);
    heading->setStyleSheet(QStringLiteral("font-size:20px;font-weight:600;color:#222222;"));
    layout->addWidget(heading);
    layout->addSpacing(18);
    addDetailRow(layout, dialog, QStringLiteral("名称"), startupPlainName(item.name));
    addDetailRow(layout, dialog, QStringLiteral("类型"), startupTypeText(item.type));
    addDetailRow(layout, dialog, QStringLiteral("启动耗时"), startupDelayText(item.delayMs));
    addDetailRow(layout, dialog, QStringLiteral("状态"), item.enabled ? QStringLiteral("已启用") : QStringLiteral("未启用"));
    addDetailRow(layout, dialog, QStringLiteral("路径"), item.command);
    layout->addStretch();
    auto* line = new QFrame(dialog);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:#E8E8E8;border:none;"));
    layout->addWidget(line);
    layout->addSpacing(16);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("确定"), dialog);
    ok->setFixedSize(96, 32);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // 420 x 260, taller when a long command needs more lines.
    dialog->setFixedSize(kDetailsWidth, qMax(260, layout->sizeHint().height()));
    return dialog;
}

StartupItemCard::StartupItemCard(const StartupItem& item, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
{
    setFixedSize(kCardWidth, 96);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("background: transparent;"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* area = new QWidget(this);
    area->setFixedSize(kPictureSide, kPictureSide);
    area->setAttribute(Qt::WA_StyledBackground);
    area->setStyleSheet(QStringLiteral("background: transparent;"));
    m_picture = new QLabel(area);
    m_picture->setFixedSize(kPictureSide, kPictureSide);
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setScaledContents(false);
    m_picture->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_checkBox = new StartupItemCheckBox(area);
    m_checkBox->setTristate(true);
    // An entry that is off already has nothing left to switch off: it is
    // shown, but not chosen.
    m_checkBox->setChecked(item.enabled);
    installCheckIndicatorStyle(m_checkBox);
    m_checkBox->setCursor(Qt::PointingHandCursor);
    m_checkBox->setFixedSize(14, 14);
    m_checkBox->move(kPictureSide - m_checkBox->width(), kPictureSide - m_checkBox->height());
    m_checkBox->setStyleSheet(QStringLiteral(
        "QCheckBox { background: transparent; border:none; spacing:0; }QCheckBox::indicator { width: 14px; height: 14px; }"));
    connect(m_checkBox, &QCheckBox::stateChanged, this, &StartupItemCard::checkedChanged);

    loadPicture();

    auto* name = new QLabel(this);
    name->setStyleSheet(QStringLiteral("font-size:12px; color:#333333;"));
    // Elided in the font the label draws with, not the one it had before
    // its style applied.
    QFont nameFont = name->font();
    nameFont.setPixelSize(12);
    name->setFont(nameFont);
    // The name the user gave it, not the one switching off stored it under.
    const QString shownName = startupPlainName(item.name);
    name->setObjectName(QStringLiteral("startupCardName"));
    name->setText(QFontMetrics(nameFont).elidedText(shownName, Qt::ElideRight, kCardWidth));
    name->setToolTip(shownName);
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(false);
    name->setFixedHeight(18);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The start-up cost, or for an entry that is off its state.
    auto* delay = new QLabel(item.enabled ? startupDelayText(item.delayMs) : QStringLiteral("未启用"), this);
    delay->setObjectName(QStringLiteral("startupCardBadge"));
    delay->setAlignment(Qt::AlignCenter);
    delay->setFixedHeight(18);
    delay->setAttribute(Qt::WA_TransparentForMouseEvents);
    delay->setStyleSheet(QStringLiteral("background-color:%1; color:#FFFFFF; border-radius:3px; border:none; "
                                        "padding:2px 6px; font-size:10px;")
                             .arg(item.enabled ? QStringLiteral("#FB560A") : QStringLiteral("#B3B3B3")));

    layout->addWidget(area, 0, Qt::AlignHCenter);
    layout->addSpacing(4);
    layout->addWidget(name);
    layout->addSpacing(2);
    layout->addWidget(delay, 0, Qt::AlignHCenter);
}

StartupItemCard::~StartupItemCard() = default;

bool StartupItemCard::isChecked() const
{
    return m_checkBox->checkState() != Qt::Unchecked;
}

void StartupItemCard::loadPicture()
{
    // The program is looked for and its icon read off the window thread;
    // the desktop icon stands in until then.
    showPicture(QString(), QIcon());
    const QString command = m_item.command;
    fileIconLater([command] { return pictureSource(command); }, this,
                  [this](const QString& source, const QIcon& icon) { showPicture(source, icon); });
}

void StartupItemCard::showPicture(const QString& source, const QIcon& icon)
{
    const qreal ratio = qMax<qreal>(1.0, m_picture->devicePixelRatioF());
    const QSize logical = m_picture->size();
    const QSize device(int(std::lround(logical.width() * ratio)), int(std::lround(logical.height() * ratio)));
    QPixmap pixmap;
    if (!source.isEmpty()) {
        if (source.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
            pixmap = renderSvg(source, logical, m_picture, true);
        } else {
            pixmap = icon.pixmap(device, QIcon::Normal, QIcon::Off);
            if (!pixmap.isNull())
                pixmap.setDevicePixelRatio(ratio);
        }
    }
    if (pixmap.isNull()) {
        pixmap = QApplication::style()->standardIcon(QStyle::SP_DesktopIcon).pixmap(device, QIcon::Normal, QIcon::Off);
        pixmap.setDevicePixelRatio(ratio);
    }
    m_picture->setPixmap(fitIconPixmap(pixmap, logical, ratio));
}

void StartupItemCard::showDetails()
{
    QPointer<QDialog> dialog = createStartupDetailsDialog(m_item, parentWidget());
    dialog->exec();
    // The card may be gone now (a scan that ended under the dialog replaces
    // the cards): nothing of it is touched any more.
    delete dialog;   // null when the section went with its page meanwhile
}

void StartupItemCard::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const QRect box(m_checkBox->mapTo(this, QPoint(0, 0)), m_checkBox->size());
        if (!box.contains(event->pos())) {
            event->accept();
            // The dialog's own event loop runs after this mouse event is done.
            QTimer::singleShot(0, this, &StartupItemCard::showDetails);
            return;
        }
    }
    QWidget::mouseReleaseEvent(event);
}

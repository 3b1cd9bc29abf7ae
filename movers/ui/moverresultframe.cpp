/*
 * Builds and drives the frame that the mover result pages share. buildMoverResultFrame lays the
 * header, the grey column bar, the caller's content and the footer on the page and returns the
 * created widgets and layouts in a MoverResultFrame for the page to keep. The move button carries
 * a dynamic property that setMoverHistoryError sets; showMoverButtonIdle reads it, so a button
 * blocked by a history error stays disabled when the page returns to its idle look, while
 * showMoverButtonScanning enables the button without looking at it. The tree factory and the two
 * path helpers stand apart from the frame; the path helpers convert between Windows-form and host
 * paths through kplat.
 */
#include "moverresultframe.h"

#include "platform/shell.h"

#include "kit/ui/checkindicatorstyle.h"
#include "kit/ui/headertextlabel.h"
#include "kit/ui/rotatingsvgicon.h"
#include "kit/ui/uihelpers.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// The move button's property while the page's histories cannot be read.
const char kHistoryBlocked[] = "kestruneHistoryBlocked";
} // namespace

void setMoverHistoryError(QLabel* errorLabel, QPushButton* moveButton, const QString& text)
{
    // A null label or button is skipped, so a caller may pass only one of them.
    if (errorLabel) {
        errorLabel->setText(text);
        errorLabel->setVisible(!text.isEmpty());
    }
    if (moveButton) {
        // Recorded on the button so that later calls to showMoverButtonIdle keep it disabled;
        // clearing the text only clears the mark and leaves re-enabling to the caller.
        moveButton->setProperty(kHistoryBlocked, !text.isEmpty());
        if (!text.isEmpty())
            moveButton->setEnabled(false);
    }
}

MoverResultFrame buildMoverResultFrame(QWidget* page, QWidget* content, const QString& moveText,
                                       const QMargins& columnBarMargins)
{
    // Every pointer starts null and is filled as its widget is built below.
    MoverResultFrame f;
    page->setStyleSheet(QStringLiteral("background-color:transparent;"));
    page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(19, 0, 16, 0);
    outer->setSpacing(0);

    auto* header = new QWidget(page);
    f.headerLayout = new QVBoxLayout(header);
    f.headerLayout->setContentsMargins(0, 0, 0, 10);
    f.headerLayout->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(13);
    auto* tips = new QLabel(header);
    tips->setFixedSize(40, 40);
    tips->setStyleSheet(QStringLiteral("background:transparent;"));
    // Rendered at the label's fixed 40 x 40 size, so the picture is not scaled again when drawn.
    tips->setPixmap(renderSvg(QStringLiteral(":/images/tips.svg"), tips->size(), tips, true));
    top->addWidget(tips);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    // Neither line asks for more width than the row gives: a long summary is
    // drawn smaller, a long drive line elided (whole in its tool tip).
    f.summaryLabel = new HeaderTextLabel(HeaderTextLabel::ShrinkToFit, header);
    f.summaryLabel->setObjectName(QStringLiteral("summaryLabel"));
    f.summaryLabel->setTextFormat(Qt::RichText);
    f.summaryLabel->setStyleSheet(QStringLiteral("font-size:20px;font-weight:500;color:#000000;"));
    QFont summaryFont = f.summaryLabel->font();
    // One pixel of absolute letter spacing is added on top of the font the style sheet gives.
    summaryFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    f.summaryLabel->setFont(summaryFont);
    f.diskLabel = new HeaderTextLabel(HeaderTextLabel::ElideToFit, header);
    f.diskLabel->setObjectName(QStringLiteral("diskLabel"));
    f.diskLabel->setStyleSheet(QStringLiteral("font-size:12px;color:#666666;"));
    f.diskLabel->setFixedHeight(20);
    f.diskLabel->setWordWrap(false);
    followSystemDiskSummary(f.diskLabel);
    f.diskLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    texts->addWidget(f.summaryLabel);
    texts->addWidget(f.diskLabel);
    // Stretch factor 1 gives the text column the free width of the row, so the two labels shrink
    // or elide instead of pushing the refresh and move buttons out.
    top->addLayout(texts, 1);
    top->addStretch();
    f.refreshButton = new QPushButton(header);
    f.refreshButton->setObjectName(QStringLiteral("refreshButton"));
    f.refreshButton->setFixedSize(73, 18);
    f.refreshButton->setCursor(Qt::PointingHandCursor);
    // The icon is rendered at the button's own 73 x 18 and the icon size is set to match, so the
    // picture fills the button.
    f.refreshButton->setIcon(renderSvgIcon(QStringLiteral(":/images/refresh.svg"), f.refreshButton->size(),
                                           f.refreshButton, false));
    f.refreshButton->setIconSize(f.refreshButton->size());
    f.refreshButton->setStyleSheet(QStringLiteral(
        "QPushButton { border:none; background:transparent; padding:0; }QPushButton:hover { background:transparent; }"));
    top->addWidget(f.refreshButton);
    top->addSpacing(9);
    // No style is set here; each page gives the move button its own, for example through
    // moverButtonStyle.
    f.moveButton = new QPushButton(moveText, header);
    f.moveButton->setObjectName(QStringLiteral("moveButton"));
    f.moveButton->setFixedSize(120, 40);
    f.moveButton->setCursor(Qt::PointingHandCursor);
    top->addWidget(f.moveButton);
    f.headerLayout->addLayout(top);
    f.historyErrorLabel = new QLabel(header);
    f.historyErrorLabel->setObjectName(QStringLiteral("historyErrorLabel"));
    // Plain text, so a message about the histories is never read as markup.
    f.historyErrorLabel->setTextFormat(Qt::PlainText);
    f.historyErrorLabel->setWordWrap(true);
    f.historyErrorLabel->setStyleSheet(QStringLiteral("background:transparent;font-size:12px;color:#FF2D2D;"));
    f.historyErrorLabel->hide();
    // The spacings stay when the error line is hidden: 4 px + 10 px, so 14 px separate the button
    // row from the separator; with the line shown it sits between them.
    f.headerLayout->addSpacing(4);
    f.headerLayout->addWidget(f.historyErrorLabel);
    f.headerLayout->addSpacing(10);
    auto* separator = new QWidget(header);
    auto* separatorRow = new QHBoxLayout(separator);
    separatorRow->setContentsMargins(0, 0, 0, 0);
    separatorRow->setSpacing(0);
    auto* line = new QFrame(separator);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("border:none; background-color:#E8E8E8;"));
    separatorRow->addWidget(line);
    f.headerLayout->addWidget(separator);
    f.headerLayout->addSpacing(8);
    outer->addWidget(header);

    f.columnBar = new QWidget(page);
    f.columnBar->setObjectName(QStringLiteral("columnBar"));
    f.columnBar->setFixedSize(664, 32);
    // Without this attribute a plain QWidget would not paint the style sheet's grey background.
    f.columnBar->setAttribute(Qt::WA_StyledBackground);
    f.columnBar->setStyleSheet(QStringLiteral("background:#F0F0F0;border:none;"));
    f.columnLayout = new QHBoxLayout(f.columnBar);
    // The caller's margins let the column titles line up with the columns of its own content.
    f.columnLayout->setContentsMargins(columnBarMargins);
    f.columnLayout->setSpacing(0);
    outer->addWidget(f.columnBar);

    // The content is reparented to the page, and its stretch of 1 gives it all the height the
    // header, column bar and footer leave.
    content->setParent(page);
    outer->addWidget(content, 1);
    outer->addSpacing(18);

    auto* footer = new QWidget(page);
    footer->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    f.footerLayout = new QHBoxLayout(footer);
    f.footerLayout->setContentsMargins(0, 8, 0, 15);
    f.footerLayout->setSpacing(10);
    f.targetPathLabel = new QLabel(footer);
    f.targetPathLabel->setObjectName(QStringLiteral("targetPathLabel"));
    // Plain text, so a folder name is shown as it is.
    f.targetPathLabel->setTextFormat(Qt::PlainText);
    f.targetPathLabel->setStyleSheet(QStringLiteral("background:transparent;font-size:13px;color:#666666;"));
    f.selectPathButton = new QPushButton(QStringLiteral("选择位置"), footer);
    f.selectPathButton->setCursor(Qt::PointingHandCursor);
    f.selectPathButton->setStyleSheet(QStringLiteral(
        "QPushButton { border:none;background:transparent;color:#35B15E;font-size:13px; }"
        "QPushButton:hover { color:#27914A; }"));
    f.footerLayout->addWidget(f.targetPathLabel);
    f.footerLayout->addWidget(f.selectPathButton);
    // The stretch keeps the target line and "选择位置" together at the left edge.
    f.footerLayout->addStretch();
    outer->addWidget(footer);
    return f;
}

QLabel* addMoverColumnTitle(QHBoxLayout* columnLayout, const QString& text, int width)
{
    // The layout must already be set on a widget (the column bar, as buildMoverResultFrame does),
    // since the label is parented to it; a width of 0 or less leaves the width free.
    auto* label = new QLabel(text, columnLayout->parentWidget());
    if (width > 0)
        label->setFixedWidth(width);
    label->setStyleSheet(QStringLiteral("font-size:12px;color:#333333;"));
    columnLayout->addWidget(label);
    return label;
}

QString moverButtonStyle(bool busy)
{
    // The busy look is rounder (20 px against 18 px) and gets 6 px between spinner and text.
    const QString radius = busy ? QStringLiteral("20px") : QStringLiteral("18px");
    const QString spacing = busy ? QStringLiteral("6px") : QStringLiteral("0px");
    const QString body = QStringLiteral(
        "{background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);color:#FFFFFF; "
        "border:none; border-radius:%1; font-size:14px; font-weight:700; spacing:%2; padding:0px;}")
                             .arg(radius, spacing);
    // The same body is applied to the normal and disabled states, so a disabled button keeps the
    // green look; only its text and clickability tell it apart.
    return QStringLiteral("QPushButton ") + body + QStringLiteral("QPushButton:disabled ") + body;
}

void showMoverButtonScanning(QPushButton* button, const QString& style)
{
    button->setText(QStringLiteral("扫描中"));
    startRotatingSvgIcon(button, QStringLiteral(":/images/loading.svg"), QSize(20, 20), false);
    // The scanning look is enabled regardless of any history block; clicks then have to be ignored
    // by the page, as MoverRunPage::onMoveButtonClicked does.
    button->setEnabled(true);
    button->setFixedSize(120, 40);
    button->setStyleSheet(style);
}

void showMoverButtonIdle(QPushButton* button, const QString& text, const QString& style)
{
    // The spinner is stopped before the icon is cleared and its size set to 0, so the text is
    // centred with no gap left for the picture.
    stopRotatingSvgIcon(button);
    button->setIcon(QIcon());
    button->setIconSize(QSize(0, 0));
    button->setText(text);
    // Enabled only when setMoverHistoryError has not marked the button as blocked.
    button->setEnabled(!button->property(kHistoryBlocked).toBool());
    button->setFixedSize(120, 40);
    button->setStyleSheet(style);
}

QTreeWidget* createMoverTree(QWidget* parent, bool checkBoxes)
{
    auto* tree = new QTreeWidget(parent);
    // The four column widths are 170 + 300 + 140 + 20 = 630 px.
    tree->setColumnCount(4);
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(false);
    tree->setIndentation(0);
    tree->setUniformRowHeights(true);
    tree->setAlternatingRowColors(false);
    tree->setSelectionMode(QAbstractItemView::NoSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree->setIconSize(QSize(24, 24));
    tree->setFocusPolicy(Qt::NoFocus);
    QString style = QStringLiteral(
        "QTreeWidget { border:none; background:#FFFFFF; outline:0; }QTreeView { outline:0; }"
        "QTreeWidget::item { height: 42px; border-bottom: 1px solid #E8E8E8; padding-left:9px; padding-right:14px; }"
        "QTreeView::branch { image:none; image:none; }");
    if (checkBoxes) {
        // The check indicators get the program's pictures, and the rule added below sizes them to
        // 15 x 15 with no margin.
        installCheckIndicatorStyle(tree);
        style += QStringLiteral("QTreeWidget::indicator { width:15px; height:15px; margin:0; padding:0; }");
    }
    tree->setStyleSheet(style);
    tree->setColumnWidth(0, 170);
    tree->setColumnWidth(1, 300);
    tree->setColumnWidth(2, 140);
    tree->setColumnWidth(3, 20);
    return tree;
}

QString cleanTargetPath(const QString& path)
{
    const QString text = path.trimmed();
    if (text.isEmpty())
        return QString();
    // Text with a drive letter is mapped to the host as a whole; anything else only gets
    // backslashes turned into slashes and is cleaned, so " /home/u\Moves/../x/ " becomes
    // "/home/u/x".
    if (kplat::hasDriveLetter(text))
        return kplat::hostPath(text);
    QString slashes = text;
    slashes.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(slashes);
}

QString chooseTargetFolder(QWidget* parent, const QString& caption, const QString& start)
{
    // The chooser starts from the Windows form of start unless start is empty or already has a
    // drive letter.
    const QString startWindows = start.isEmpty() || kplat::hasDriveLetter(start) ? start : kplat::windowsPath(start);
    const QString chosen = kplat::chooseFolder(parent, caption, startWindows);
    // A cancelled chooser gives an empty string; a chosen folder is mapped back to a host path.
    return chosen.isEmpty() ? QString() : kplat::hostPath(chosen);
}

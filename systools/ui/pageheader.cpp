/*
 * Builds the header row the systools pages share, plus the style of their main action button. The
 * header's widgets become children of the given parent, but the row layout comes back unattached,
 * so the caller must place it. The returned struct lets the page set the summary text and connect
 * the refresh button.
 */
#include "pageheader.h"

#include "kit/ui/uihelpers.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

SystoolsPageHeader buildSystoolsPageHeader(QWidget* parent, const QString& subtitle)
{
    SystoolsPageHeader h;
    h.row = new QHBoxLayout;
    h.row->setContentsMargins(0, 0, 0, 0);
    h.row->setSpacing(13);
    auto* tips = new QLabel(parent);
    tips->setFixedSize(40, 40);
    // The picture is rendered at the label's fixed 40×40 size, so the size must be set first.
    tips->setPixmap(renderSvg(QStringLiteral(":/images/tips.svg"), tips->size(), tips, true));
    h.row->addWidget(tips);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(4);
    h.summary = new HeaderTextLabel(HeaderTextLabel::ShrinkToFit, parent);
    h.summary->setTextFormat(Qt::RichText);
    h.summary->setStyleSheet(QStringLiteral("font-size:20px;font-weight:500;color:#000000;"));
    QFont f = h.summary->font();
    // The 1-pixel absolute letter spacing is applied through the font, on top of the style sheet's
    // size and weight.
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    h.summary->setFont(f);
    h.subtitle = new HeaderTextLabel(HeaderTextLabel::ElideToFit, parent);
    h.subtitle->setText(subtitle);
    h.subtitle->setStyleSheet(QStringLiteral("font-size:12px;color:#666666;"));
    // The fixed height and no wrapping keep the subtitle to one line; ElideToFit shortens what
    // does not fit.
    h.subtitle->setFixedHeight(20);
    h.subtitle->setWordWrap(false);
    h.subtitle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    texts->addWidget(h.summary);
    texts->addWidget(h.subtitle);
    h.row->addLayout(texts, 1);
    h.row->addStretch();

    h.refresh = new QPushButton(parent);
    // The size is fixed before the icon is rendered, so the SVG is drawn at 73×18 and fills the
    // button.
    h.refresh->setFixedSize(73, 18);
    h.refresh->setIcon(renderSvgIcon(QStringLiteral(":/images/refresh.svg"), h.refresh->size(), h.refresh));
    h.refresh->setIconSize(h.refresh->size());
    h.refresh->setCursor(Qt::PointingHandCursor);
    h.refresh->setStyleSheet(QStringLiteral(
        "QPushButton { border:none; background:transparent; padding:0; }QPushButton:hover { background:transparent; }"));
    h.row->addWidget(h.refresh);
    return h;
}

void applyActionButtonStyle(QPushButton* button)
{
    // The disabled rule repeats the enabled one, so a disabled button looks the same as an enabled
    // one.
    button->setStyleSheet(QStringLiteral(
        "QPushButton {background:qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);color:#FFFFFF;"
        "border:none;border-radius:20px;font-size:14px;font-weight:700; padding:0px;}"
        "QPushButton:disabled {background:qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);"
        "color:#FFFFFF;border:none;border-radius:20px;font-size:14px;font-weight:700; padding:0px;}"));
}

#pragma once
// The header row the startup, tweak and uninstall pages share: the tips picture, a
// rich-text summary over a one-line subtitle, a stretch and the icon-only
// refresh button. A page adds its own widgets after the refresh button.

#include "kit/ui/headertextlabel.h"

#include <QLabel>
#include <QString>

class QHBoxLayout;
class QPushButton;
class QWidget;

struct SystoolsPageHeader {
    QHBoxLayout* row = nullptr;
    QLabel* summary = nullptr;
    QLabel* subtitle = nullptr;
    QPushButton* refresh = nullptr;
};

// Widgets are made children of parent; the caller places the row. The
// summary and the subtitle are HeaderTextLabels, so a long title or disk
// summary never pushes the buttons out or is cut at the right.
SystoolsPageHeader buildSystoolsPageHeader(QWidget* parent, const QString& subtitle);

// The green pill of the pages' main action ("一键加速", "一键卸载"), the same
// whether enabled or not.
void applyActionButtonStyle(QPushButton* button);

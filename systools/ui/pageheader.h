#pragma once
// The header row the startup, tweak and uninstall pages share: the tips picture, a
// rich-text summary over a one-line subtitle, a stretch and the icon-only
// refresh button. A page adds its own widgets after the refresh button.

#include <QLabel>
#include <QString>

class QHBoxLayout;
class QPushButton;
class QWidget;

// A one-line header text that never asks the row for more width than it
// gives: where the text does not fit, rich text (the summary) is drawn in a
// smaller size, down to a floor, and plain text (the subtitle) is elided,
// with the whole text as its tool tip. Text that fits is drawn as a QLabel
// draws it.
class HeaderTextLabel : public QLabel {
public:
    enum Fit { ShrinkToFit, ElideToFit };
    HeaderTextLabel(Fit fit, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // The pixel size the text is drawn in now, and whether it is elided.
    int drawnPixelSize() const;
    bool isElided() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    Fit m_fit;
};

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

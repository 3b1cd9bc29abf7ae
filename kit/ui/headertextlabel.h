#pragma once
// A one-line header text for the pages' summary lines.

#include <QLabel>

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

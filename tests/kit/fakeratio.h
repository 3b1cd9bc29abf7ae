#pragma once
// A widget that reports a chosen device pixel ratio, so picture helpers can be
// tested at ratios 1, 1.5 and 2 in one offscreen process.

#include <QWidget>

class FakeRatioWidget : public QWidget {
public:
    explicit FakeRatioWidget(qreal ratio, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_ratio(ratio)
    {
    }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        if (m == PdmDevicePixelRatio)
            return qMax(1, qRound(m_ratio));
        if (m == PdmDevicePixelRatioScaled)
            return qRound(m_ratio * devicePixelRatioFScale());
        return QWidget::metric(m);
    }

private:
    qreal m_ratio;
};

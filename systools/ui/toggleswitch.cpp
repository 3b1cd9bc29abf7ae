/*
 * Runs the on/off switch: setChecked() starts a 150 ms animation of the offset property, whose
 * setter stores the knob position and repaints, so paintEvent draws the track and the knob
 * wherever the slide has got to. resizeEvent keeps the size that paintEvent draws to.
 */
#include "toggleswitch.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : QWidget(parent)
    , m_animation(new QPropertyAnimation(this, "offset", this))
{
    setFixedSize(40, 20);
    m_animation->setDuration(150);
}

ToggleSwitch::~ToggleSwitch() = default;

void ToggleSwitch::setChecked(bool checked)
{
    if (checked == m_checked)
        return;
    m_checked = checked;
    m_animation->stop();
    m_animation->setStartValue(m_knobOffset);
    // The knob is a circle as tall as the switch, so when on it stops one height short of the
    // right edge: 40 − 20 = 20 px at the fixed size.
    m_animation->setEndValue(checked ? m_width - m_height : 0);
    m_animation->start();
    emit toggled(checked);
}

void ToggleSwitch::setOffset(int offset)
{
    m_knobOffset = offset;
    update();
}

void ToggleSwitch::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        setChecked(!m_checked);
    QWidget::mouseReleaseEvent(event);
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_checked ? QColor(0, 200, 83) : QColor(220, 220, 220));
    const int radius = m_height / 2;
    p.drawRoundedRect(QRect(0, 0, m_width, m_height), radius, radius, Qt::AbsoluteSize);
    p.setBrush(Qt::white);
    p.drawEllipse(QRect(m_knobOffset, 0, m_height, m_height));
}

void ToggleSwitch::resizeEvent(QResizeEvent* event)
{
    m_width = event->size().width();
    m_height = event->size().height();
    QWidget::resizeEvent(event);
}

#pragma once
// The small animated on/off switch of the tweak rows: a rounded track with a
// white knob that slides right when the switch is on. A left-button release
// anywhere over it toggles it; toggled() is emitted at once for every real
// change, without waiting for the knob's 150 ms slide.

#include <QWidget>

class QPropertyAnimation;

class ToggleSwitch : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int offset READ offset WRITE setOffset)
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    ~ToggleSwitch() override;

    bool isChecked() const { return m_checked; }
    // Slides the knob from where it stands and emits toggled(); nothing when
    // the state does not change. Block the signals to change it silently.
    void setChecked(bool checked);

    int offset() const { return m_knobOffset; }
    void setOffset(int offset);

    QPropertyAnimation* animation() const { return m_animation; }

signals:
    void toggled(bool checked);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool m_checked = false;
    int m_knobOffset = 0;
    int m_width = 40;
    int m_height = 20;
    QPropertyAnimation* m_animation = nullptr;
};

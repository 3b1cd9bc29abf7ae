#pragma once
// A push button's icon that spins while work runs. One helper at most per
// button, kept as the button's child (found again by its object name) so that
// a later start reuses the drawn picture. One turn takes 1000 ms and follows
// the clock, not the number of ticks, so late ticks never slow the turn.

#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QTimer>

class QAbstractButton;

class RotatingSvgIconHelper : public QObject {
public:
    static constexpr const char* objectNameTag = "__rotating_svg_icon_helper__";

    // Milliseconds of a monotonic clock. Tests replace it to step time exactly.
    using Clock = qint64 (*)();
    static void setClock(Clock clock);   // null restores the real clock

    explicit RotatingSvgIconHelper(QAbstractButton* button);
    ~RotatingSvgIconHelper() override;

    // The button's helper, or null; created on demand by ensure().
    static RotatingSvgIconHelper* find(QAbstractButton* button);
    static RotatingSvgIconHelper* ensure(QAbstractButton* button);

    void setSource(const QString& svgPath, const QSize& size, bool trim);
    void start();
    void stop();
    // One frame: the angle from the clock, then the turned picture on the button.
    void tick();

    bool isRunning() const { return m_timer.isActive(); }
    double angle() const { return m_angle; }
    QPixmap cachedPixmap() const { return m_pixmap; }
    int renderCount() const { return m_renderCount; }

private:
    void showFrame();
    qint64 now() const;

    QAbstractButton* m_button;
    QTimer m_timer;
    QString m_path;
    QSize m_size;
    bool m_trim = true;
    double m_angle = 0;
    QPixmap m_pixmap;
    qint64 m_startMs = -1;
    int m_renderCount = 0;
};

// Starts the button's icon turning with the picture, or, while it already
// turns, swaps the picture without restarting the turn. Nothing happens for a
// null button or a picture that cannot be drawn.
void startRotatingSvgIcon(QAbstractButton* button, const QString& svgPath, const QSize& size, bool trim);
// Stops the turn; the icon last shown stays until the caller sets another.
void stopRotatingSvgIcon(QAbstractButton* button);

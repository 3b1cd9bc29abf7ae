#pragma once
// Check boxes and item-view check marks drawn from the program's own pictures
// (checked, partly checked, unchecked). Every widget shares one style object:
// it proxies a base style created for it from the application's style, so no
// widget's style and never the application's own style is owned or freed by
// it, and it lives as long as the application.

#include <QHash>
#include <QPixmap>
#include <QProxyStyle>

class CheckIndicatorStyle : public QProxyStyle {
public:
    // A null base stands for the application's style: this style then makes
    // and owns a base of the same kind, never the application's own object.
    // A given base is owned by this style.
    explicit CheckIndicatorStyle(QStyle* base = nullptr);
    ~CheckIndicatorStyle() override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

    // The picture for an option state: partly checked wins over checked.
    static QString pictureFor(QStyle::State state);
    // The style shared by all widgets, made on first use and owned by the
    // application object.
    static CheckIndicatorStyle* shared();

    int cachedPictureCount() const { return m_cache.size(); }

private:
    QPixmap picture(const QString& path, const QSize& size, const QWidget* widget) const;

    mutable QHash<QString, QPixmap> m_cache;
};

// Gives the widget the shared check indicator style. Nothing for null.
void installCheckIndicatorStyle(QWidget* widget);

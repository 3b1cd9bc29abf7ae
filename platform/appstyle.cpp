#include "appstyle.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace kplat {

QStyle* newStyleLikeApplications()
{
    QStyle* app = QApplication::style();
    if (!app)
        return nullptr;
    QString kind = app->objectName();
    // An application style sheet wraps the style in a nameless one that holds
    // the real style as its child.
    if (kind.isEmpty()) {
        if (const QStyle* inner = app->findChild<QStyle*>(QString(), Qt::FindDirectChildrenOnly))
            kind = inner->objectName();
    }
    return kind.isEmpty() ? nullptr : QStyleFactory::create(kind);
}

} // namespace kplat

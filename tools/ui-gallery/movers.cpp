// The movers' shared widget helpers: the working dialogs' progress ring at
// several stages, and the name and path delegates over the folder mover's
// standard folders.

#include "gallery.h"

#include "fakemachine.h"

#include "movers/dirmoverecords.h"
#include "movers/moverhelpers.h"
#include "movers/ui/moverwidgets.h"
#include "kit/pathtext.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Builds one white panel holding a row of five progress rings over a tree of the folder mover's
// folders, then saves the whole panel as "mover-widgets"; every widget is parented to the
// stack-held panel, so all are destroyed when the function returns.
void moverWidgets(GalleryContext& w)
{
    QWidget panel;
    panel.setAttribute(Qt::WA_StyledBackground);
    panel.setStyleSheet(QStringLiteral("background:#FFFFFF;"));
    auto* column = new QVBoxLayout(&panel);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    auto* rings = new QHBoxLayout;
    rings->setSpacing(12);
    // The stages are the empty ring, two partial ones, one short of full and full, to show how the
    // ring is drawn at each end.
    for (int percent : {0, 30, 50, 99, 100}) {
        auto* holder = new QWidget(&panel);
        holder->setFixedSize(120, 120);
        auto* ring = new QLabel(holder);
        ring->setFixedSize(120, 120);
        ring->setAlignment(Qt::AlignCenter);
        ring->setPixmap(renderProgressRing(percent, ring->size(), ring));
        // The percent label has the same 120×120 size as the ring label and a transparent
        // background, so it sits centred inside the drawn ring.
        auto* text = new QLabel(QStringLiteral("%1%").arg(percent), holder);
        text->setFixedSize(120, 120);
        text->setAlignment(Qt::AlignCenter);
        text->setStyleSheet(QStringLiteral("background: transparent; color:#35B15E; font-size:20px; font-weight:700;"));
        rings->addWidget(holder);
    }
    column->addLayout(rings);

    FakeMachine machine(237.9, 21.4);
    auto* tree = new QTreeWidget(&panel);
    tree->setColumnCount(3);
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(false);
    // The height fits exactly five rows of the 44-pixel item height set in the style sheet, plus 4
    // pixels for the borders.
    tree->setFixedSize(660, 5 * 44 + 4);
    tree->setStyleSheet(QStringLiteral("QTreeWidget{border:1px solid #EEEEEE;} QTreeWidget::item{height:44px;}"));
    tree->setColumnWidth(0, 180);
    tree->setColumnWidth(1, 360);
    tree->setItemDelegateForColumn(0, new TypeTextDelegate(tree));
    tree->setItemDelegateForColumn(1, new PathTextDelegate(tree));
    // Each row shows a size one seventh of the one above, by integer division: 734003200 bytes
    // (700 MiB), then 104857600 (100 MiB), then 14979657, so the size column shows a spread of
    // magnitudes.
    qint64 size = 734003200;
    for (const DirMoveEntry& e : buildDirMoveEntries()) {
        auto* item = new QTreeWidgetItem(tree, {e.title, shownPath(e.path), formatSizeNoSpace(size)});
        item->setCheckState(0, Qt::Unchecked);
        size /= 7;
    }
    column->addWidget(tree);
    w.save(QStringLiteral("mover-widgets"), &panel);
}

} // namespace

KESTRUNE_GALLERY_PAGE("mover widgets", moverWidgets)

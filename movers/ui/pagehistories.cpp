/*
 * Keeps a page's copy of the move histories and whether any read has answered yet. Each refresh()
 * takes a new generation, so only the latest asynchronous read is applied. A busy answer schedules
 * another refresh, and allowsMoves() lets moves through only after a successful read.
 */
#include "pagehistories.h"

#include "kit/ui/cleandialogs.h"
#include "store/datamanager.h"

#include <QTimer>
#include <QWidget>

namespace {

// How soon a page asks again for histories another program kept from it.
constexpr int kRetryMs = 2000;

} // namespace

PageHistories::PageHistories(QWidget* page, Applied applied)
    : m_page(page)
    , m_applied(std::move(applied))
{
}

void PageHistories::refresh()
{
    const quint64 generation = ++m_generation;
    CDataManager::instance()->loadMoveHistoriesAsync(m_page, [this, generation](const MoveHistories& h) {
        if (generation != m_generation)
            return;   // a later read is on its way
        // A busy answer is still applied below. The retry is dropped if another refresh started
        // meanwhile, because the generation no longer matches.
        if (h.busy) {
            QTimer::singleShot(kRetryMs, m_page, [this, generation] {
                if (generation == m_generation)
                    refresh();
            });
        }
        m_known = true;
        m_held = h;
        if (m_applied)
            m_applied(h);
    });
}

bool PageHistories::allowsMoves(QWidget* parent, const QString& title) const
{
    if (m_known && m_held.ok)
        return true;
    // Until the first answer arrives, the user is told the records are still being read rather
    // than shown an empty error.
    showPlainTextMessage(parent, QMessageBox::Warning, title,
                         m_known ? m_held.errorText : QStringLiteral("正在读取搬家记录，请稍后再试。"));
    return false;
}

#pragma once
// The one place that names the feature pages of the main window's rows 1 to 9.
//
// To add a page: in pagefactory.cpp include the page's header and replace its
// row's plainPage(row) by
//     featurePage<YourWidget, &YourWidget::preScanHook, &YourWidget::entryHook,
//                 &YourWidget::busyQuery>()
// with nullptr for a hook the page does not have (the busy query may be left
// out). Hooks: the pre-scan hook is called once by the start-up queue, the
// entry hook each time the row is selected, the busy query (a const method
// returning bool) by the quit path, which waits while a clean, delete or move
// of the page runs. Return values of the hooks are ignored. If the page's ui
// library is not yet linked into kappwindow, add it in app/CMakeLists.txt.
//
// A row without a feature page gets a plain page that says so and is never
// pre-scanned; its badge still comes from the data manager.

#include <QString>
#include <QWidget>

#include <functional>
#include <type_traits>

namespace pages {

constexpr int kRowCount = 10;      // rows 0 (home) to 9
constexpr int kTipFrontOnly = 10;  // a hand-over number that only raises the window

struct PageEntry {
    // True for a stand-in: no feature page exists for the row yet.
    bool plain = true;
    std::function<QWidget*()> create;
    // Each hook looks at the page's class first: a page of another class
    // gets no call. Null: the row has no such hook.
    std::function<void(QWidget*)> preScan;
    std::function<void(QWidget*)> enter;
    std::function<bool(QWidget*)> busy;
};

// The entry of rows 1 to 9; a plain entry for any other row.
PageEntry pageEntry(int row);

// Tests: the row's entry is replaced by this one until cleared (null).
void setPageEntryForTesting(int row, std::function<PageEntry()> entry);

// The navigation label of a row ("首页", "C盘瘦身", …); empty outside 0 to 9.
QString rowLabel(int row);

// A stand-in page for a row whose feature is not built yet. Its object name
// is "plainPage".
QWidget* createPlainPage(int row);

namespace detail {
template <auto Hook>
constexpr bool isNone = std::is_same_v<decltype(Hook), std::nullptr_t>;
}

// The entry of a feature page of class Page, constructed without a parent.
template <class Page, auto PreScan, auto Enter, auto Busy = nullptr>
PageEntry featurePage()
{
    PageEntry e;
    e.plain = false;
    e.create = [] { return static_cast<QWidget*>(new Page(nullptr)); };
    if constexpr (!detail::isNone<PreScan>)
        e.preScan = [](QWidget* w) {
            if (auto* p = qobject_cast<Page*>(w))
                (void)(p->*PreScan)();
        };
    if constexpr (!detail::isNone<Enter>)
        e.enter = [](QWidget* w) {
            if (auto* p = qobject_cast<Page*>(w))
                (void)(p->*Enter)();
        };
    if constexpr (!detail::isNone<Busy>)
        e.busy = [](QWidget* w) {
            auto* p = qobject_cast<Page*>(w);
            return p && bool((p->*Busy)());
        };
    return e;
}

} // namespace pages

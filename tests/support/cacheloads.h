#pragma once
// For tests of pages that restore their caches with the data manager's
// asynchronous loads: waiting until every load asked for so far has
// answered.

#include "store/datamanager.h"

#include <QtTest>

#include <memory>

namespace ktest {

using AsyncCacheLoad = void (CDataManager::*)(QObject*, CDataManager::CacheLoadDone);

// Asks the data manager for the same cache and waits for the answer. A load
// asked now joins the read under way, whose earlier askers are answered
// first, or answers after those that were answered at once; so when it has
// answered, every load of that cache asked before has answered too and the
// pages have acted on it.
inline bool waitForCacheLoads(AsyncCacheLoad load, int timeoutMs = 20000)
{
    auto heard = std::make_shared<bool>(false);
    (CDataManager::instance()->*load)(nullptr, [heard](bool) { *heard = true; });
    return QTest::qWaitFor([heard] { return *heard; }, timeoutMs);
}

} // namespace ktest

#pragma once
// The threads of the store (the background writer, the readers' pools and the
// pools of its callers) end while the application object still exists: when
// it goes, every registered pool is waited for, the writer runs what is queued
// and stops, and each of their threads has closed its clean.db connection by
// then. Nothing of the store is left to the process's own end, when Qt may
// already be half taken down.

#include <functional>

class QThreadPool;

// Waits, when the application object goes, for what pool still runs (each
// task of the store's pools is bounded), so that no read or write meets the
// SQL layer half taken down. The store's pools and its callers' register.
void drainBeforeTheApplicationEnds(QThreadPool* pool);

// Runs task on pool (registered with drainBeforeTheApplicationEnds). The
// task's thread closes its clean.db connection when the task ends. A task
// started once the application object is going is dropped.
void startStoreTask(QThreadPool* pool, std::function<void()> task);

// Makes sure the end described above is arranged with the current application
// object (none: nothing to do). The writer and startStoreTask call it.
void endStoreThreadsWithTheApplication();

#pragma once
// The store's background writer: one long-lived thread that runs the queued
// database work in the order it was queued. Every persisted cache write and
// the database part of every cache clear goes through it, so an older write
// can never land after a newer write or a clear of the same cache. Queueing
// never waits for the database. The queue is drained when the application
// quits (its aboutToQuit waits for it), and the thread is stopped when the
// application object goes (after a last drain), having closed its
// connection. Anything queued later starts it again, and is drained at
// process exit, into the same clean.db.

#include <QString>

#include <functional>

// Queues a task without a key; it runs after everything queued before it.
void runInBackground(std::function<void()> task);

// Queues a task that replaces the whole stored state of one cache (a write or
// a clear of that module). A task of the same key that is still waiting is
// dropped: it would be overwritten anyway.
void runInBackground(const QString& replaceKey, std::function<void()> task);

// Blocks until every task queued so far has run. For tests and an orderly
// shutdown only; the GUI thread never calls it during normal work.
void flushBackgroundWrites();
// The same, waiting at most timeoutMs; false when work was still queued or
// running then (an orderly shutdown that must not hang).
bool flushBackgroundWrites(int timeoutMs);

// Runs what is queued, then ends the writer's thread (a later task starts it
// again). The application object's end calls it; it never runs on the
// writer's own thread.
void stopBackgroundWriter();

#pragma once
// The identifier and tip tables of clean.db (install, session, tips). The
// setup front-end reads install and session with its own file reader, and the
// tray program reads tips, so their layouts are shared with those programs.

#include <QMutex>
#include <QSqlDatabase>

bool ensureInstallTable(QSqlDatabase db);
bool ensureSessionTable(QSqlDatabase db);
// Creates tips when missing and adds the nid column to a table of an older
// layout. True when the table exists with nid.
bool ensureTipsTable(QSqlDatabase db);

// Serialises the identifier operations within the process.
QMutex& idTableMutex();

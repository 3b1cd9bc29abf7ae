#pragma once
// One Run-key startup entry.

#include <QString>

struct StartupItem {
    QString name;         // value name as listed, "[DISABLED]_" prefix included
    QString command;      // the value's data (the command line)
    QString type;         // "current_user", "all_users" or "invalid"
    int delayMs = 0;      // start-up cost shown to the user, in ms
    bool enabled = false; // false when the name carries the "[DISABLED]_" prefix
    // The Run key the entry lives in ("current_user" or "all_users"), also
    // when type says "invalid"; empty when it is not known.
    QString keyType;
};

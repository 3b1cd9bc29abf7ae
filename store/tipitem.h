#pragma once
// One tray tip of the server's start-up data, as stored in the tips table of
// clean.db for the tray program.

#include <QString>

struct TipItem {
    QString title;   // strtitle
    QString desc;    // strdesc
    int nid = 0;     // navigation row the tip opens
};

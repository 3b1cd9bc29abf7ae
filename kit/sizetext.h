#pragma once
// The one text form of a byte count shown across the program: units in
// multiples of 1024, two decimals, one space before the unit.

#include <QString>

// "0 B" for a negative count; "1023 B", "1.50 KB", "1024.00 KB", "1.00 GB",
// "1.00 TB"; TB is the largest unit.
QString formatSize(qint64 bytes);

// The same texts without the blank, as the movers, the duplicate finder and
// the clean dialogs show them: "1023B", "1.50KB", "2.00TB". Compact gives "0B"
// for a negative count; NoSpace writes it as a negative number of bytes.
QString formatSizeCompact(qint64 bytes);
QString formatSizeNoSpace(qint64 bytes);

// Guards divisions by a size that may be zero.
bool isNearlyZero(double value);

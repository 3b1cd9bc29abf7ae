// libFuzzer entry: any bytes as the content of clean.db, through every road
// the uninstaller takes (both ids with their fallbacks) and the page-level
// entry points. Nothing may crash, leak past a buffer or hang.

#include "setup/sqlitefilereader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > std::size_t(ksetup::kMaxCleanDbBytes))
        return 0;
    const QByteArray file = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    ksetup::cleanDbIdFromBytes(file, QByteArrayLiteral("ins_"));
    ksetup::cleanDbIdFromBytes(file, QByteArrayLiteral("ses_"));

    // The page size the header names, and a table walk from the two first
    // pages with it.
    quint32 pageSize = size >= 18 ? (quint32(data[16]) << 8 | data[17]) : 0;
    if (pageSize == 1)
        pageSize = 65536;
    QVector<ksetup::SqliteRow> rows;
    ksetup::collectTableRows(file, pageSize, 1, &rows);
    ksetup::collectTableRows(file, pageSize, 2, &rows);

    // A record of whatever the input starts with.
    QVector<ksetup::SqliteValue> values;
    ksetup::decodeRecord(QByteArray::fromRawData(file.constData(), file.size() < 512 ? file.size() : 512), &values);
    return 0;
}

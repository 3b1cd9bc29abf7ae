/* store_floor: the floor of a clean.db large-file cache read and write, in
 * plain C on SQLite's own interface.
 *
 *   store_floor read DB         steps "SELECT id, type, file, size, time,
 *                               ischeck FROM CacheFileMove ORDER BY id" and
 *                               takes every column as text
 *   store_floor write DB ROWS   inserts ROWS rows into the empty table with
 *                               one prepared statement in one transaction
 *
 * The rows written are the ones store_bench gives the store's writer and the
 * sqlite3 shell (benchRow below and in store_bench/main.cpp). */

#define _GNU_SOURCE
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const char* const kCategories[6] = {"下载目录", "压缩包", "微信小程序目录", "企业微信更新目录", "临时文件", "日志文件"};

static int readTable(const char* path)
{
    sqlite3* db = NULL;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK)
        return 1;
    sqlite3_stmt* st = NULL;
    const char* sql = "SELECT id, type, file, size, time, ischeck FROM CacheFileMove ORDER BY id";
    if (sqlite3_prepare_v2(db, sql, -1, &st, NULL) != SQLITE_OK)
        return 1;
    long long rows = 0, bytes = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int c = 0; c < 6; ++c) {
            const unsigned char* t = sqlite3_column_text(st, c);
            if (t)
                bytes += sqlite3_column_bytes(st, c);
        }
        ++rows;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (rc != SQLITE_DONE)
        return 1;
    printf("rows: %lld bytes: %lld\n", rows, bytes);
    return 0;
}

static int writeTable(const char* path, long rows)
{
    sqlite3* db = NULL;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK)
        return 1;
    sqlite3_stmt* st = NULL;
    const char* sql = "INSERT INTO CacheFileMove (type, file, size, time, ischeck) VALUES (?1, ?2, ?3, ?4, ?5)";
    if (sqlite3_exec(db, "BEGIN", NULL, NULL, NULL) != SQLITE_OK
        || sqlite3_prepare_v2(db, sql, -1, &st, NULL) != SQLITE_OK)
        return 1;
    const long per = (rows + 5) / 6;
    char file[256];
    char when[32];
    for (long i = 0; i < rows; ++i) {
        /* benchRow */
        const int n = snprintf(file, sizeof file, "/c/Users/tester/Downloads/folder%ld/大文件_%ld.bin", i % 97, i);
        const time_t t = (time_t)(1704067200LL + (i * 7919LL) % (400LL * 86400LL));
        struct tm tm;
        localtime_r(&t, &tm);
        const size_t w = strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
        const char* type = kCategories[i / per];
        sqlite3_bind_text(st, 1, type, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, file, n, SQLITE_STATIC);
        sqlite3_bind_int64(st, 3, 20971520LL + (long long)i * 4096);
        sqlite3_bind_text(st, 4, when, (int)w, SQLITE_STATIC);
        sqlite3_bind_int(st, 5, i % 3 == 0);
        if (sqlite3_step(st) != SQLITE_DONE)
            return 1;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (sqlite3_exec(db, "COMMIT", NULL, NULL, NULL) != SQLITE_OK)
        return 1;
    sqlite3_close(db);
    printf("rows: %ld\n", rows);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "read") == 0)
        return readTable(argv[2]);
    if (argc == 4 && strcmp(argv[1], "write") == 0)
        return writeTable(argv[2], atol(argv[3]));
    fprintf(stderr, "usage: store_floor read DB | store_floor write DB ROWS\n");
    return 2;
}

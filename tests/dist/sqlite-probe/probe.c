/* Opens an SQLite database file, writes a row and reads it back: prints "sqlite <version> ok". */
#include <sqlite3.h>
#include <stdio.h>

int main(int argc, char** argv) {
  sqlite3* db = NULL;
  sqlite3_stmt* st = NULL;
  const char* path = argc > 1 ? argv[1] : ":memory:";
  int got = 0;
  /* The calls run in this order and stop at the first failure, so the SELECT is prepared only once
     the table exists. CREATE TABLE fails if the file already has a table t. */
  if (sqlite3_open(path, &db) != SQLITE_OK ||
      sqlite3_exec(db, "CREATE TABLE t(n INTEGER); INSERT INTO t VALUES (42);", NULL, NULL, NULL) !=
          SQLITE_OK ||
      sqlite3_prepare_v2(db, "SELECT n FROM t", -1, &st, NULL) != SQLITE_OK) {
    /* sqlite3_open leaves db null when it cannot allocate the handle. */
    fprintf(stderr, "sqlite_probe: %s\n", db ? sqlite3_errmsg(db) : "out of memory");
    return 1;
  }
  if (sqlite3_step(st) == SQLITE_ROW) got = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (got != 42) {
    fprintf(stderr, "sqlite_probe: read back %d, not 42\n", got);
    return 1;
  }
  printf("sqlite %s ok\n", sqlite3_libversion());
  return 0;
}

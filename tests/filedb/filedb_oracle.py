#!/usr/bin/env python3
"""The file database file as another tool sees it, through Python's own sqlite3 module.

  filedb_oracle.py create PATH    writes a database with the documented schema and a few rows
  filedb_oracle.py describe PATH  prints the schema (columns, unique sets, foreign keys) and rows
"""
import sqlite3
import sys

SCHEMA = """
CREATE TABLE folder (
    id INTEGER NOT NULL,
    parent_id INTEGER,
    name TEXT NOT NULL,
    PRIMARY KEY (id),
    UNIQUE (parent_id, name),
    FOREIGN KEY(parent_id) REFERENCES folder (id)
);
CREATE INDEX ix_folder_parent_id ON folder (parent_id);
CREATE TABLE file (
    id INTEGER NOT NULL,
    folder_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    size INTEGER NOT NULL,
    legacy_hash BLOB DEFAULT NULL,
    PRIMARY KEY (id),
    UNIQUE (folder_id, name),
    FOREIGN KEY(folder_id) REFERENCES folder (id)
);
CREATE INDEX ix_file_folder_id ON file (folder_id);
"""


def create(path):
    con = sqlite3.connect(path)
    con.executescript(SCHEMA)
    con.executemany("INSERT INTO folder (id, parent_id, name) VALUES (?, ?, ?)",
                    [(7, None, "S3:bucket"), (8, 7, "docs"), (9, None, "S3:other")])
    con.executemany("INSERT INTO file (id, folder_id, name, size, legacy_hash) VALUES (?, ?, ?, ?, ?)",
                    [(20, 8, "a.txt", 10, bytes(range(20))),
                     (21, 8, "it's \"quoted\".txt", -1, None),
                     (22, 7, "top.bin", 123456, b"\xff" * 20)])
    con.commit()
    con.close()


def describe(path):
    con = sqlite3.connect(path)
    for table in ("folder", "file"):
        for cid, name, type_, notnull, default, pk in con.execute("PRAGMA table_info(%s)" % table):
            print("column", table, cid, name, type_, notnull, default, pk)
        uniques = []
        for _, index, unique, _, _ in con.execute("PRAGMA index_list(%s)" % table):
            columns = [row[2] for row in con.execute("PRAGMA index_info(%s)" % index)]
            uniques.append("%s %s" % ("unique" if unique else "index", ",".join(columns)))
        for line in sorted(uniques):
            print("keys", table, line)
        for row in con.execute("PRAGMA foreign_key_list(%s)" % table):
            print("foreign", table, row[3], "->", row[2], row[4])
    for row in con.execute("SELECT id, parent_id, name FROM folder ORDER BY id"):
        print("folder", *row)
    for id_, folder_id, name, size, digest in con.execute(
            "SELECT id, folder_id, name, size, legacy_hash FROM file ORDER BY id"):
        print("file", id_, folder_id, name, size, digest.hex() if digest is not None else None)
    con.close()


if __name__ == "__main__":
    {"create": create, "describe": describe}[sys.argv[1]](sys.argv[2])

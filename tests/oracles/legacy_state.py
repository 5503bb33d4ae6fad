#!/usr/bin/python3
"""Writes the state an earlier version left in its settings folder, for the import tests.

An oracle for the tests: it shares no code with the program. The database comes from Python's
sqlite3 module, the cipher from the cryptography module (Blowfish in ECB mode), Base64 and SHA-1
from the standard library, the XML from xml.etree.

Usage: legacy_state.py FOLDER < state.json, where state.json may hold
  "filedb":   {"buckets": [{"name": "my-bucket", "rows": [[path, isdir, size, hash], ...]}, ...]}
              (size or hash may be null; a hash {"file": local path} stands for that file's
              size and legacy hash) -> the tables fs and fsitems in FOLDER/filedb.db
  "settings": {"key": the settings key, "values": {"s3/id": "...", "ui/lang": "en", ...}}
              -> FOLDER/settings.xml, the values under s3/ and storage/ encrypted
  "jobs":     [{"name": ..., "tag": "Filesystem"|"Engine",
                "rules": [[tag, {attribute: value, ...}], ...]}, ...] -> FOLDER/backups.xml
"""
import base64
import hashlib
import json
import pathlib
import sqlite3
import sys
import warnings
import xml.etree.ElementTree as ET

warnings.simplefilter("ignore")  # Blowfish is deprecated in the cryptography module

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402


def legacy_hash(path: str) -> tuple:
    """The size and sampled hash of a file: SHA-1 of the first 16000 bytes and of the 16000
    bytes from the middle (offset size // 2)."""
    data = pathlib.Path(path).read_bytes()
    middle = len(data) // 2
    return len(data), hashlib.sha1(data[:16000] + data[middle:middle + 16000]).hexdigest()


def write_filedb(path: pathlib.Path, wanted: dict) -> None:
    db = sqlite3.connect(path)
    db.executescript(
        "CREATE TABLE fs (id INTEGER NOT NULL PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
        "CREATE TABLE fsitems (id INTEGER NOT NULL PRIMARY KEY,"
        " fs_id INTEGER NOT NULL REFERENCES fs (id), path TEXT NOT NULL,"
        " isdir BOOLEAN NOT NULL, size INTEGER, selective_hash VARCHAR(40),"
        " UNIQUE (fs_id, path));"
        "CREATE INDEX ix_fsitems_fs_id ON fsitems (fs_id);"
        "CREATE INDEX ix_fsitems_path ON fsitems (path);")
    for bucket in wanted["buckets"]:
        # Three characters before the bucket's name, one after it.
        cursor = db.execute("INSERT INTO fs (name) VALUES (?)", ("S3:" + bucket["name"] + "/",))
        for path, isdir, size, digest in bucket["rows"]:
            if isinstance(digest, dict):
                size, digest = legacy_hash(digest["file"])
            db.execute("INSERT INTO fsitems (fs_id, path, isdir, size, selective_hash)"
                       " VALUES (?, ?, ?, ?, ?)", (cursor.lastrowid, path, isdir, size, digest))
    db.commit()
    db.close()


def encrypt(text: str, key: bytes) -> str:
    data = text.encode("utf-8")
    data += b" " * (-len(data) % 8)  # padded with blanks to whole blocks
    encryptor = Cipher(algorithms.Blowfish(key), modes.ECB()).encryptor()
    return base64.b64encode(encryptor.update(data) + encryptor.finalize()).decode("ascii")


def write_settings(path: pathlib.Path, wanted: dict) -> None:
    key = wanted["key"].encode("utf-8")
    root = ET.Element("Settings", crypto_key_hash=hashlib.sha1(key).hexdigest())
    for name, value in wanted["values"].items():
        parent = root
        *folders, leaf = name.split("/")
        for folder in folders:
            found = parent.find(folder)
            parent = found if found is not None else ET.SubElement(parent, folder)
        if name.startswith(("s3/", "storage/")):
            value = encrypt(value, key)
        ET.SubElement(parent, leaf, value=value)
    ET.ElementTree(root).write(path, encoding="utf-8", xml_declaration=True)


def write_jobs(path: pathlib.Path, jobs: list) -> None:
    root = ET.Element("Backups")
    for job in jobs:
        element = ET.SubElement(root, "Job", name=job["name"])
        rules = ET.SubElement(element, job.get("tag", "Filesystem"))
        for tag, attributes in job["rules"]:
            ET.SubElement(rules, tag, attributes)
    ET.ElementTree(root).write(path, encoding="utf-8", xml_declaration=True)


def main() -> None:
    folder = pathlib.Path(sys.argv[1])
    wanted = json.load(sys.stdin)
    if "filedb" in wanted:
        write_filedb(folder / "filedb.db", wanted["filedb"])
    if "settings" in wanted:
        write_settings(folder / "settings.xml", wanted["settings"])
    if "jobs" in wanted:
        write_jobs(folder / "backups.xml", wanted["jobs"])


if __name__ == "__main__":
    main()

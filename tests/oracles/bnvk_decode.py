#!/usr/bin/python3
"""Decodes a stored body of format "bnvk-v2" from its metadata alone.

An oracle for the tests: it shares no code with the program. Key derivation uses the bcrypt
module (the raw hash of the standard "$2b$10$" string), AES-256-CFB8 the cryptography module,
bzip2 Python's own module.

Usage: bnvk_decode.py FOLDER
  FOLDER/body           the stored body
  FOLDER/metadata.json  the object's metadata (an object of text values)
  FOLDER/password       the password's UTF-8 bytes (only read when the body is encrypted)
Writes FOLDER/plain. Exits non-zero, with the reason on standard error, when anything in the
body or its metadata is not as the format says.
"""
import bz2
import hashlib
import json
import pathlib
import re
import sys

import bcrypt
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

ALPHABET = b"./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
ENCRYPTION_KEYS = {"encryption", "encryption-kdf", "encryption-salt", "encryption-key-digest",
                   "encryption-iv"}


def bcrypt_b64_encode(data: bytes) -> bytes:
    bits = "".join(f"{byte:08b}" for byte in data)
    bits += "0" * (-len(bits) % 6)
    return bytes(ALPHABET[int(bits[i:i + 6], 2)] for i in range(0, len(bits), 6))


def bcrypt_b64_decode(text: bytes) -> bytes:
    bits = "".join(f"{ALPHABET.index(c):06b}" for c in text)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits) - 7, 8))


def aes_key(password: bytes, salt: bytes) -> bytes:
    setting = b"$2b$10$" + bcrypt_b64_encode(salt)
    hashed = bcrypt.hashpw(password, setting)
    if not hashed.startswith(setting):
        raise SystemExit(f"unexpected bcrypt result {hashed!r}")
    raw = bcrypt_b64_decode(hashed[-31:])
    if len(raw) != 23:
        raise SystemExit("raw bcrypt hash is not 23 bytes")
    return hashlib.sha256(raw).digest()


def check(condition: bool, reason: str) -> None:
    if not condition:
        raise SystemExit(reason)


def check_metadata(meta: dict) -> None:
    check(meta.get("stream-format") == "bnvk-v2", "stream-format is not bnvk-v2")
    # Entries it doesn't know (later additions, such as integrity tags) are ignored, as the
    # format's decoder ignores them.
    if "compression" in meta:
        check(meta["compression"] == "bz2", "compression is not bz2")
    if "encryption" in meta:
        check(ENCRYPTION_KEYS <= set(meta), "an encryption entry is missing")
        check(meta["encryption"] == "AES-256", "encryption is not AES-256")
        check(meta["encryption-kdf"] == "bcrypt-10", "kdf is not bcrypt-10")
        for key, digits in (("encryption-salt", 32), ("encryption-iv", 32),
                            ("encryption-key-digest", 64)):
            check(re.fullmatch(f"[0-9a-f]{{{digits}}}", meta[key]) is not None,
                  f"{key} is not {digits} lower-case hex digits")


def decode(folder: pathlib.Path) -> bytes:
    meta = json.loads((folder / "metadata.json").read_text(encoding="utf-8"))
    check_metadata(meta)
    body = (folder / "body").read_bytes()
    if "encryption" in meta:
        key = aes_key((folder / "password").read_bytes(), bytes.fromhex(meta["encryption-salt"]))
        check(hashlib.sha256(key).hexdigest() == meta["encryption-key-digest"],
              "the password does not give the stored key digest")
        decryptor = Cipher(algorithms.AES(key),
                           modes.CFB8(bytes.fromhex(meta["encryption-iv"]))).decryptor()
        body = decryptor.update(body) + decryptor.finalize()
    if meta.get("compression"):
        decompressor = bz2.BZ2Decompressor()
        body = decompressor.decompress(body)
        check(decompressor.eof, "the bzip2 stream has no end")
        check(not decompressor.unused_data, "data after the bzip2 stream")
    return body


def main() -> None:
    folder = pathlib.Path(sys.argv[1])
    (folder / "plain").write_bytes(decode(folder))


if __name__ == "__main__":
    main()

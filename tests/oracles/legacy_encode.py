#!/usr/bin/python3
"""Writes a stored body of one of the earlier formats, "legacy" or "simple", with its metadata.

An oracle for the tests: it shares no code with the program. Ciphers come from the cryptography
module (Blowfish and AES in ECB mode), compression from Python's zlib and bz2 modules.

Usage: legacy_encode.py FOLDER
  FOLDER/plain      the file's bytes
  FOLDER/spec.json  {"format": "legacy"|"simple", "cipher": "Blowfish"|"AES"|"",
                     "compression": "zlib"|"zip"|"bz2"|"bzip2"|"", "password": text,
                     "path": the object's key, "salt": the salt entry's text,
                     "padding": number of padding bytes, or null for the fewest}
Writes FOLDER/body and FOLDER/metadata.json (with the "__path__" entry a download carries).
"""
import bz2
import hashlib
import json
import pathlib
import sys
import warnings
import zlib

warnings.simplefilter("ignore")  # Blowfish is deprecated in the cryptography module

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

KEYS = {
    "legacy": {"compression": "compression", "cipher": "cipher", "digest": "key-digest",
               "length": "decrypted-size", "salt": "key-digest-salt"},
    "simple": {"compression": "compression-algorithm", "cipher": "encryption-cipher",
               "digest": "encryption-key-digest", "length": "encryption-original-length",
               "salt": "encryption-salt"},
}


def compress(data: bytes, algo: str) -> bytes:
    if algo in ("zip", "zlib"):
        return zlib.compress(data, 9)
    if algo in ("bz2", "bzip2"):
        return bz2.compress(data, 9)
    return data


def fold_key(material: bytes) -> bytes:
    pieces = [material[i:i + 32] for i in range(0, len(material), 32)] or [b""]
    key = bytearray(pieces[0])
    for piece in pieces[1:]:
        key = bytearray(b ^ piece[i % len(piece)] for i, b in enumerate(key))
    return bytes(key).zfill(32)


def encrypt(data: bytes, fmt: str, cipher: str, material: bytes, padding) -> bytes:
    if cipher == "Blowfish":
        algorithm, align = algorithms.Blowfish(material), 8
    else:
        key = fold_key(material) if fmt == "legacy" else hashlib.sha256(material).digest()
        algorithm, align = algorithms.AES(key), 32
    if padding is None:
        padding = -len(data) % align
    if (len(data) + padding) % align:
        raise SystemExit(f"padding {padding} does not fill a unit of {align}")
    padded = data + bytes((7 * i + 3) % 256 for i in range(padding))
    encryptor = Cipher(algorithm, modes.ECB()).encryptor()
    return encryptor.update(padded) + encryptor.finalize()


def main() -> None:
    folder = pathlib.Path(sys.argv[1])
    spec = json.loads((folder / "spec.json").read_text(encoding="utf-8"))
    plain = (folder / "plain").read_bytes()
    fmt, keys = spec["format"], KEYS[spec["format"]]
    meta = {"__path__": spec["path"], keys["compression"]: spec["compression"],
            keys["cipher"]: spec["cipher"], keys["salt"]: spec["salt"]}
    if fmt == "simple":
        meta["stream-format"] = "simple"
    body = compress(plain, spec["compression"])
    if spec["cipher"]:
        salt_text = spec["salt"]
        if fmt == "legacy":
            salt_text = spec["path"].rsplit("/", 1)[-1] + salt_text
        material = (spec["password"] + salt_text).encode("utf-8")
        meta[keys["digest"]] = hashlib.sha1(material).hexdigest()
        meta[keys["length"]] = str(len(body))
        body = encrypt(body, fmt, spec["cipher"], material, spec.get("padding"))
    (folder / "body").write_bytes(body)
    (folder / "metadata.json").write_text(json.dumps(meta), encoding="utf-8")


if __name__ == "__main__":
    main()

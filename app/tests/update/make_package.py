# Writes test packages from JSON recipes, in one start of Python:
# python3 make_package.py jobs.json, jobs being [[recipe, out path]...].
#
# {"format": "zip" | "tar.gz", "entries": [entry...]}
# entry: {"name": str, "type": "file" | "dir" | "symlink" | "hardlink" | "fifo"
#         | "contiguous" | "pax", "data": str, "zeros": n, "random": n, "mode": int,
#         "link": str, "declared": n (zip: sizes patched to n),
#         "encrypted": true (zip: the flag set)}
# A tar name given as a list of byte values is written as those bytes;
# "tar_format": "gnu" keeps such a name in the entry's own header.
import gzip
import io
import json
import os
import struct
import sys
import tarfile
import zipfile



def payload(e):
    if "random" in e:
        return os.urandom(e["random"])
    if "zeros" in e:
        return b"\0" * e["zeros"]
    return e.get("data", "").encode()


def write_zip(recipe, out):
    patches = {}
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for e in recipe["entries"]:
            kind = e.get("type", "file")
            info = zipfile.ZipInfo(e["name"])
            info.create_system = e.get("system", 3)
            info.compress_type = zipfile.ZIP_DEFLATED
            if kind == "symlink":
                info.external_attr = (0o120777 << 16)
                z.writestr(info, e.get("link", "target"))
            elif kind == "dir":
                info.external_attr = (0o40755 << 16) | 0x10
                z.writestr(info, b"")
            else:
                if "mode" in e:
                    info.external_attr = (0o100000 | e["mode"]) << 16
                elif "external" in e:
                    info.external_attr = e["external"]
                else:
                    info.external_attr = 0o100644 << 16
                z.writestr(info, payload(e))
            if "declared" in e or e.get("encrypted"):
                patches[e["name"]] = e
    if not patches:
        return
    data = bytearray(open(out, "rb").read())
    eocd = data.rfind(b"PK\x05\x06")
    count, cd_size, cd_offset = struct.unpack_from("<HII", data, eocd + 10)
    pos = cd_offset
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, pos + 28)
        local = struct.unpack_from("<I", data, pos + 42)[0]
        name = data[pos + 46:pos + 46 + name_len].decode()
        e = patches.get(name)
        if e is not None:
            if "declared" in e:
                struct.pack_into("<I", data, pos + 24, e["declared"])
                struct.pack_into("<I", data, local + 22, e["declared"])
            if e.get("encrypted"):
                for at in (pos + 8, local + 6):
                    flags = struct.unpack_from("<H", data, at)[0]
                    struct.pack_into("<H", data, at, flags | 1)
        pos += 46 + name_len + extra_len + comment_len
    open(out, "wb").write(bytes(data))


TYPES = {
    "file": tarfile.REGTYPE,
    "dir": tarfile.DIRTYPE,
    "symlink": tarfile.SYMTYPE,
    "hardlink": tarfile.LNKTYPE,
    "fifo": tarfile.FIFOTYPE,
    "contiguous": tarfile.CONTTYPE,
}


def write_tar(recipe, out):
    raw = io.BytesIO()
    form = tarfile.GNU_FORMAT if recipe.get("tar_format") == "gnu" else tarfile.PAX_FORMAT
    with tarfile.open(fileobj=raw, mode="w", format=form) as t:
        for e in recipe["entries"]:
            kind = e.get("type", "file")
            name = e["name"]
            if isinstance(name, list):
                name = bytes(name).decode("utf-8", "surrogateescape")
            info = tarfile.TarInfo(name)
            info.mode = e.get("mode", 0o644)
            if kind == "pax":
                # An extended header that only carries a comment, then the file.
                info.pax_headers = {"comment": "made for a test"}
                kind = "file"
            info.type = TYPES[kind]
            if kind in ("symlink", "hardlink"):
                info.linkname = e.get("link", "target")
            data = payload(e) if kind == "file" else b""
            info.size = len(data)
            t.addfile(info, io.BytesIO(data) if data else None)
    with open(out, "wb") as f:
        f.write(gzip.compress(raw.getvalue(), compresslevel=1))


for recipe, out in json.load(open(sys.argv[1])):
    if recipe["format"] == "zip":
        write_zip(recipe, out)
    else:
        write_tar(recipe, out)

"""Checks a package as cpack makes it for the things that most often make two
builds of one commit differ: a time other than the source's (SOURCE_DATE_EPOCH)
on an archive member or in the PE header, and the build folder's path inside a
file.

    release_files_test.py PACKAGE EPOCH PATH...

PACKAGE is a .deb or a Windows .zip; PATH the folders whose names must not
appear in it. Exits 77 (skipped) when the tree was configured without an epoch.
"""
import io
import sys
import tarfile
import time
import zipfile

import pefile


def deb_members(data):
    """(name, mtime, bytes) of the ar members of a .deb and of its tar members."""
    assert data.startswith(b"!<arch>\n"), "not an ar archive"
    offset = 8
    while offset < len(data):
        header = data[offset:offset + 60]
        name = header[:16].decode().strip().rstrip("/")
        mtime = int(header[16:28])
        size = int(header[48:58])
        body = data[offset + 60:offset + 60 + size]
        yield name, mtime, body
        if name.startswith(("control.tar", "data.tar")):
            with tarfile.open(fileobj=io.BytesIO(body)) as tar:
                for member in tar.getmembers():
                    content = tar.extractfile(member).read() if member.isfile() else b""
                    yield f"{name}:{member.name}", member.mtime, content
        offset += 60 + size + (size & 1)


def zip_members(data):
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        for info in archive.infolist():
            mtime = int(time.mktime(info.date_time + (0, 0, -1)))
            yield info.filename, mtime, archive.read(info)


def main():
    package, epoch, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
    if not epoch:
        print("SKIPPED: the tree was configured without SOURCE_DATE_EPOCH")
        return 77
    epoch = int(epoch)
    data = open(package, "rb").read()
    members = list(deb_members(data) if package.endswith(".deb") else zip_members(data))

    needles = [p.encode(encoding) for p in paths for encoding in ("utf-8", "utf-16-le")]
    faults = []
    for name, mtime, content in members:
        # Zip keeps times to two seconds.
        if mtime != epoch and not (package.endswith(".zip") and mtime == epoch - epoch % 2):
            faults.append(f"{name}: time {mtime}, not {epoch}")
        faults += [f"{name}: holds {n!r}" for n in needles if n in content]
        if name.endswith(".exe"):
            stamp = pefile.PE(data=content, fast_load=True).FILE_HEADER.TimeDateStamp
            if stamp != epoch:
                faults.append(f"{name}: PE time stamp {stamp}, not {epoch}")

    print(f"{package}: {len(members)} members checked")
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults or not members else 0


if __name__ == "__main__":
    sys.exit(main())

"""What each download is made of: the third-party notices of the Windows zip
and a CycloneDX bill of materials beside each download.

    bill_of_materials.py notices THIRD_PARTY OUT
        writes THIRD-PARTY-NOTICES.txt for the Windows executable
    bill_of_materials.py sbom THIRD_PARTY DOWNLOAD...
        writes DOWNLOAD's bill of materials beside it, as <name>.cdx.json

THIRD_PARTY is the folder scripts/windows-third-party filled. No version is
written here: each is read from where the build takes the part, the Debian
source packages fetched into THIRD_PARTY, the installed Debian packages (the
toolchain, JUCE, the .deb's libraries) and the font file itself. The only
time written is SOURCE_DATE_EPOCH's, and the serial number is derived from
the commit, so one commit gives the same bytes everywhere.
"""
import glob
import hashlib
import io
import json
import os
import re
import struct
import subprocess
import sys
import tarfile
import time
import uuid
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FONT = "resources/LatoRegular.ttf"
GPL_EXCEPTION = "GPL-3.0-or-later WITH GCC-exception-3.1"

# How a component is contained, in the words the notices and the SBOM use.
STATIC, EMBEDDED, DYNAMIC, INCLUDED = "statically linked", "embedded resource", "dynamic dependency", "included file"


# Every part of another project that a download carries. "in" says how each
# download contains it; "inputs" are the names of the linker's inputs that
# belong to it ("*": every other input of its package; "symbols": an embedded
# resource, found by its symbol), and "owner" the Debian package those inputs
# must come from (None: built here). "notice" lists the texts its licence asks
# to go with a binary, each (where, file, from, to): a file of the Debian
# source it was built from ("source"), of Tollwick's tree ("tree") or its
# Debian package's copyright file ("doc"), whole or from the first text to the
# next; "statement" a sentence its licence asks the documentation to make.
COMPONENTS = [
    dict(name="JUCE", origin=("installed", "juce-modules-source"), manufacturer="Raw Material Software Ltd",
         license="GPL-3.0-only AND ISC", inputs=["libtollwick_juce.a"], owner=None,
         **{"in": {"windows": STATIC, "deb": STATIC}},
         notice=[("doc", "juce-modules-source", None, None)]),
    dict(name="Lato", origin=("font", FONT), manufacturer="Łukasz Dziedzic",
         license="OFL-1.1", symbols=["_ZN10BinaryData15LatoRegular_ttfE"],
         **{"in": {"windows": EMBEDDED, "deb": EMBEDDED, "source": INCLUDED}},
         notice=[("tree", "resources/LatoRegular-OFL.txt", None, None)]),
    dict(name="libjpeg-turbo", origin=("fetched", "libjpeg-turbo"), manufacturer="The libjpeg-turbo Project",
         license="IJG AND BSD-3-Clause AND Zlib", inputs=["libjpeg.a"], owner=None,
         **{"in": {"windows": STATIC}},
         statement="This software is based in part on the work of the Independent JPEG Group.",
         notice=[("source", "LICENSE.md", None, None), ("source", "README.ijg", "LEGAL ISSUES", "REFERENCES")]),
    dict(name="libpng", origin=("fetched", "libpng1.6"), manufacturer="The PNG Reference Library authors",
         license="libpng-2.0 AND Libpng", inputs=["libpng.a", "libpng16.a"], owner=None,
         **{"in": {"windows": STATIC}},
         notice=[("source", "LICENSE", None, None)]),
    dict(name="zlib", origin=("installed", "libz-mingw-w64-dev"), manufacturer="Jean-loup Gailly and Mark Adler",
         license="Zlib", inputs=["libz.a"], owner="libz-mingw-w64-dev",
         **{"in": {"windows": STATIC}},
         notice=[("doc", "libz-mingw-w64-dev", "Files: *", "Files: contrib/ada/*"),
                 ("doc", "libz-mingw-w64-dev", "License: Zlib\n ", "\n\n")]),
    dict(name="hidapi", origin=("fetched", "hidapi"), manufacturer="The hidapi authors",
         license="BSD-3-Clause", inputs=["libtollwick_hidapi.a"], owner=None,
         **{"in": {"windows": STATIC}},
         statement="hidapi may be used under one of three licences; Tollwick uses it under the BSD-style one.",
         notice=[("source", "LICENSE-bsd.txt", None, None)]),
    # The C runtime's startup code, its libraries and the import libraries of
    # Windows' own DLLs: every input of the package but winpthreads'.
    dict(name="mingw-w64 runtime", origin=("installed", "mingw-w64-x86-64-dev"), manufacturer="The mingw-w64 project",
         license="ZPL-2.1 AND LicenseRef-public-domain AND BSD-3-Clause AND MIT", inputs=["*"],
         owner="mingw-w64-x86-64-dev", **{"in": {"windows": STATIC}},
         notice=[("doc", "mingw-w64-x86-64-dev", None, None)]),
    dict(name="winpthreads", origin=("installed", "mingw-w64-x86-64-dev"), manufacturer="The mingw-w64 project",
         license="MIT AND BSD-3-Clause", inputs=["libwinpthread.a", "libpthread.a"], owner="mingw-w64-x86-64-dev",
         **{"in": {"windows": STATIC}},
         notice=[("doc", "mingw-w64-x86-64-dev", "Files: mingw-w64-libraries/winpthreads/*",
                  "Files: mingw-w64-libraries/winstorecompat/*"),
                 ("doc", "mingw-w64-x86-64-dev", "License: expat\n ", "\n\n")]),
    dict(name="libgcc", origin=("installed", "gcc-mingw-w64-x86-64-posix"), manufacturer="The GCC developers",
         license=GPL_EXCEPTION, inputs=["libgcc.a", "libgcc_eh.a", "crtbegin.o", "crtend.o"],
         owner="gcc-mingw-w64-x86-64-posix", **{"in": {"windows": STATIC}},
         notice=[("doc", "gcc-mingw-w64-x86-64-posix", "GCC RUNTIME LIBRARY EXCEPTION", "\n\n\n")]),
    dict(name="libssp", origin=("installed", "gcc-mingw-w64-x86-64-posix"), manufacturer="The GCC developers",
         license=GPL_EXCEPTION, inputs=["libssp.a", "libssp_nonshared.a", "libssp.dll.a"],
         owner="gcc-mingw-w64-x86-64-posix", **{"in": {"windows": STATIC}},
         notice=[("doc", "gcc-mingw-w64-x86-64-posix", "GCC RUNTIME LIBRARY EXCEPTION", "\n\n\n")]),
    dict(name="libstdc++", origin=("installed", "g++-mingw-w64-x86-64-posix"), manufacturer="The GCC developers",
         license=GPL_EXCEPTION, inputs=["libstdc++.a"], owner="g++-mingw-w64-x86-64-posix",
         **{"in": {"windows": STATIC}},
         notice=[("doc", "gcc-mingw-w64-x86-64-posix", "GCC RUNTIME LIBRARY EXCEPTION", "\n\n\n")]),
]


def components_of(download):
    return [c for c in COMPONENTS if download in c["in"]]


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def upstream_version(debian_version):
    """2.1.5 of 1:2.1.5-2, 7.0.5 of 7.0.5+ds-1: the epoch, the revision and a repack mark go."""
    version = re.sub(r"^\d+:", "", debian_version).rsplit("-", 1)[0]
    return re.sub(r"[+~](ds|dfsg)\d*$", "", version)


def installed(package):
    """The installed Debian package: its version and its source package's."""
    version, source = run("dpkg-query", "-W", "-f=${Version}\t${source:Package}\t${source:Version}", package).split("\t", 1)
    source, source_version = source.split("\t")
    return dict(package=package, debian_version=version, source=source, source_version=source_version)


def fetched(third_party, source):
    """The Debian source package that scripts/windows-third-party unpacked and built."""
    (dsc,) = glob.glob(os.path.join(third_party, "sources", source, "*.dsc"))
    fields = dict(re.findall(r"^(Source|Version): (\S+)$", open(dsc, encoding="utf-8").read(), re.M))
    with open(glob.glob(os.path.join(third_party, "sources", f"{source}-*.path"))[0]) as stamp:
        tree = stamp.read().strip()
    return dict(source=fields["Source"], source_version=fields["Version"], tree=tree)


def font_version(path):
    """The version of a TrueType font, from its name table (name 5, "Version 2.015; ...")."""
    data = open(path, "rb").read()
    (tables,) = struct.unpack_from(">H", data, 4)
    for i in range(tables):
        tag, _, offset, _ = struct.unpack_from(">4sIII", data, 12 + 16 * i)
        if tag != b"name":
            continue
        _, count, strings = struct.unpack_from(">HHH", data, offset)
        for j in range(count):
            platform, _, _, name, length, start = struct.unpack_from(">HHHHHH", data, offset + 6 + 12 * j)
            if name == 5 and platform == 3:
                text = data[offset + strings + start:offset + strings + start + length].decode("utf-16-be")
                return re.match(r"Version (\d+(?:\.\d+)*)", text).group(1)
    raise ValueError(f"{path} has no version name")


def resolve(component, third_party):
    """The component with its version and the source it was built from."""
    kind, what = component["origin"]
    resolved = dict(component)
    if kind == "installed":
        package = installed(what)
        resolved.update(version=upstream_version(package["debian_version"]), source=package["source"],
                        source_version=package["source_version"], package=what)
    elif kind == "fetched":
        source = fetched(third_party, what)
        resolved.update(version=upstream_version(source["source_version"]), source=source["source"],
                        source_version=source["source_version"], tree=source["tree"])
    else:
        resolved.update(version=font_version(os.path.join(ROOT, what)), source=None, file=what)
    return resolved


def origin_text(component):
    if component["source"]:
        return f"Debian source package {component['source']} {component['source_version']}"
    return f"{component['file']} in Tollwick's source"


def notice_text(component, notice):
    kind, name, start, end = notice
    if kind == "doc":
        path = f"/usr/share/doc/{name}/copyright"
    elif kind == "source":
        path = os.path.join(component["tree"], name)
    else:
        path = os.path.join(ROOT, name)
    text = open(path, encoding="utf-8").read()
    if start is not None:
        text = text[text.index(start):]
    if end is not None:
        text = text[:text.index(end, 1)]
    return text.strip("\n") + "\n"


def notices(components):
    """THIRD-PARTY-NOTICES.txt: each component, where it comes from and its licence's texts.
    A text that an earlier component already showed is named rather than repeated."""
    out = io.StringIO()
    out.write("Third-party software in Tollwick.exe\n"
              "====================================\n\n"
              "Tollwick.exe is one program that carries the following parts of other\n"
              "projects; each is listed with its version, the source it was built from,\n"
              "how the program contains it, its licence (as an SPDX expression) and the\n"
              "notices its licence asks to go with it. Tollwick itself is under the GNU\n"
              "General Public License, version 3 or later (LICENSE.txt).\n")
    shown = {}
    for c in components:
        title = f"{c['name']} {c['version']}"
        out.write(f"\n\n{title}\n{'-' * len(title)}\n")
        out.write(f"Source:    {origin_text(c)}\nContained: {c['in']['windows']}\nLicence:   {c['license']}\n")
        if "statement" in c:
            out.write(f"\n{c['statement']}\n")
        for notice in c["notice"]:
            text = notice_text(c, notice)
            if text in shown:
                out.write(f"\nThe notice of {shown[text]} above applies to it too.\n")
            else:
                shown[text] = c["name"]
                out.write("\n" + text)
    return out.getvalue().replace("\n", "\r\n")


# --- The bill of materials -------------------------------------------------

def sha256(data):
    return [{"alg": "SHA-256", "content": hashlib.sha256(data).hexdigest()}]


def shipped_files(download):
    """(name, bytes) of each file inside a download."""
    data = open(download, "rb").read()
    if download.endswith(".zip"):
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            return [(i.filename, archive.read(i)) for i in archive.infolist() if not i.is_dir()]
    with tarfile.open(fileobj=io.BytesIO(run_bytes("dpkg-deb", "--fsys-tarfile", download))) as tar:
        return [("/" + m.name.lstrip("./"), tar.extractfile(m).read()) for m in tar.getmembers() if m.isfile()]


def run_bytes(*command):
    return subprocess.run(command, check=True, capture_output=True).stdout


def debian_dependencies(deb):
    """The packages a .deb depends on (first of each alternative), and the ones it
    recommends, as the build machine has them installed: those it was linked with.
    A package named twice (by hand and by dpkg-shlibdeps) is listed once."""
    found = {}
    for field, scope in (("Depends", "required"), ("Recommends", "optional")):
        names = run("dpkg-deb", "-f", deb, field).strip()
        for entry in filter(None, (e.strip() for e in names.split(","))):
            name = re.match(r"[a-z0-9.+-]+", entry.split("|")[0].strip()).group(0)
            found.setdefault(name, dict(installed(name), scope=scope))
    return list(found.values())


def purl(package, version, arch):
    return f"pkg:deb/debian/{package}@{version}?arch={arch}"


def component_entry(c, download):
    entry = {
        "type": "library" if c["name"] != "Lato" else "file",
        "bom-ref": c["name"],
        "manufacturer": {"name": c["manufacturer"]},
        "name": c["name"],
        "version": c["version"],
        "licenses": [{"expression": c["license"]}],
        "properties": [{"name": "tollwick:containment", "value": c["in"][download]},
                       {"name": "tollwick:source", "value": origin_text(c)}],
    }
    if c["source"]:
        entry["supplier"] = {"name": "Debian"}
        entry["purl"] = purl(c["source"], c["source_version"], "source")
    return entry


def dependency_entry(d):
    return {
        "type": "library",
        "bom-ref": d["package"],
        "supplier": {"name": "Debian"},
        "name": d["package"],
        "version": d["debian_version"],
        "scope": d["scope"],
        "purl": purl(d["package"], d["debian_version"], run("dpkg", "--print-architecture").strip()),
        "properties": [{"name": "tollwick:containment", "value": DYNAMIC},
                       {"name": "tollwick:source", "value": f"Debian source package {d['source']} {d['source_version']}"}],
    }


def sbom(download, third_party):
    """A CycloneDX 1.6 document for one download (the .deb, the Windows zip or the
    source zip): the download and its files with
    their checksums, Tollwick with its version and commit, and each component
    with how the download contains it. Statically linked and embedded parts are
    nested in Tollwick's component (an assembly); the .deb's libraries are
    dependencies beside it."""
    kind = "source" if download.endswith("-source.zip") else "windows" if download.endswith(".zip") else "deb"
    name = os.path.basename(download)
    commit = run("git", "-C", ROOT, "rev-parse", "HEAD").strip()
    version = re.search(r"project\(Tollwick VERSION (\S+)", open(os.path.join(ROOT, "CMakeLists.txt")).read()).group(1)
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    parts = [component_entry(resolve(c, third_party), kind) for c in components_of(kind)]
    dependencies = debian_dependencies(download) if kind == "deb" else []
    tollwick = {
        "type": "application",
        "bom-ref": "Tollwick",
        "supplier": {"name": "Tollwick maintainers"},
        "name": "Tollwick",
        "version": version,
        "licenses": [{"expression": "GPL-3.0-or-later"}],
        "externalReferences": [{"type": "source-distribution", "url": f"Tollwick-{version}-source.zip",
                                "comment": f"git commit {commit}"}],
        "properties": [{"name": "tollwick:commit", "value": commit}],
        "components": parts,
    }
    files = [{"type": "file", "bom-ref": f"file:{path}", "name": path, "hashes": sha256(data)}
             for path, data in shipped_files(download)]
    document = {
        "$schema": "http://cyclonedx.org/schema/bom-1.6.schema.json",
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": "urn:uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL, f"tollwick:{commit}:{name}")),
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
            "component": {"type": "application", "bom-ref": name, "name": name, "version": version,
                          "hashes": sha256(open(download, "rb").read())},
        },
        "components": [tollwick] + [dependency_entry(d) for d in dependencies] + files,
        "dependencies": [
            {"ref": name, "dependsOn": ["Tollwick"] + [f["bom-ref"] for f in files]},
            {"ref": "Tollwick", "dependsOn": [d["package"] for d in dependencies]},
        ],
    }
    return json.dumps(document, indent=2, ensure_ascii=False) + "\n"


def sbom_path(download):
    return re.sub(r"\.(zip|deb)$", ".cdx.json", download)


def main():
    command, third_party = sys.argv[1], sys.argv[2]
    if command == "notices":
        text = notices([resolve(c, third_party) for c in components_of("windows")])
        with open(sys.argv[3], "w", encoding="utf-8", newline="") as out:
            out.write(text)
    else:
        for download in sys.argv[3:]:
            with open(sbom_path(download), "w", encoding="utf-8") as out:
                out.write(sbom(download, third_party))


if __name__ == "__main__":
    main()

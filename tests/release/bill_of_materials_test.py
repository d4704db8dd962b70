"""What a download says it is made of, against what it is made of.

    bill_of_materials_test.py link --map MAP --zip ZIP --third-party DIR --build DIR --link-dir DIR
        every archive member and object the linker put into Tollwick.exe (its
        map) belongs to a component of the notices and of the zip's bill of
        materials, and each component listed there is in the executable; the
        same check on small maps with a part too many or too few fails
    bill_of_materials_test.py notices --zip ZIP
        THIRD-PARTY-NOTICES.txt holds the sentences each licence asks for, and
        the zip's README.txt points to it
    bill_of_materials_test.py sbom --package PACKAGE... --third-party DIR --schemas DIR PATH...
        each package's bill of materials passes CycloneDX's published schema, its
        checksums are the package's and its files', it carries the commit and
        the source's time, comes out the same bytes twice, and names none of
        PATH (the source and build folders); a broken copy fails the schema
"""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import zipfile

import jsonschema

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.dont_write_bytecode = True   # nothing is left in the source tree
sys.path.insert(0, os.path.join(SOURCE, "packaging"))
import bill_of_materials as bom  # noqa: E402  (found through the path above)

faults = []


def check(condition, message):
    if not condition:
        faults.append(message)
        print("FAULT:", message)


# --- link ------------------------------------------------------------------

def link_inputs(map_text):
    """The archives the linker took members from, and the objects it loaded."""
    included = map_text.split("Archive member included to satisfy reference by file (symbol)", 1)[1]
    archives = set(re.findall(r"^(\S+?\.a)\(", included.split("\nDiscarded input sections")[0], re.M))
    objects = set(re.findall(r"^LOAD (\S+\.o(?:bj)?)$", map_text, re.M))
    return archives | objects


def owners(paths):
    """The Debian package each path belongs to, for those a package installed."""
    found = {}
    listing = subprocess.run(["dpkg", "-S"] + sorted(paths), capture_output=True, text=True).stdout
    for line in listing.splitlines():
        package, path = line.split(": ", 1)
        found[path] = package.split(":")[0]
    return found


def claimed_components(inputs, map_text, build, link_dir, third_party):
    """(components, unclaimed inputs): the component each input belongs to;
    inputs built here that no component claims are Tollwick's own."""
    components, unclaimed = set(), []
    prefix = os.path.join(os.path.realpath(third_party), "prefix") + os.sep
    build = os.path.realpath(build) + os.sep
    # The linker names its inputs as it was given them: relative to the build
    # tree, or through the compiler's folders ("lib/gcc/.../../../lib").
    inputs = {os.path.realpath(os.path.join(link_dir, p)) if not os.path.isabs(p) else os.path.normpath(p)
              for p in inputs}
    installed = owners([p for p in inputs if not os.path.realpath(p).startswith((build, prefix))])
    for path in sorted(inputs):
        real, name = os.path.realpath(path), os.path.basename(path)
        owner = None if real.startswith((build, prefix)) else installed.get(path)
        matches = [c for c in bom.COMPONENTS if "windows" in c["in"] and c.get("owner", 0) == owner
                   and name in c.get("inputs", [])]
        matches = matches or [c for c in bom.COMPONENTS if "windows" in c["in"] and owner is not None
                              and c.get("owner") == owner and "*" in c.get("inputs", [])]
        if matches:
            components.add(matches[0]["name"])
        elif not real.startswith(build) or real.startswith(prefix):
            unclaimed.append(f"{path} ({owner or 'no Debian package'})")
    components |= {c["name"] for c in bom.COMPONENTS if "windows" in c["in"]
                   and any(s in map_text for s in c.get("symbols", []))}
    return components, unclaimed


def link_faults(map_text, args):
    listed = {c["name"] for c in bom.components_of("windows")}
    linked, unclaimed = claimed_components(link_inputs(map_text), map_text, args.build,
                                          args.link_dir, args.third_party)
    return ([f"linked, but no component claims it: {u}" for u in unclaimed]
            + [f"in the executable, not in the notices: {n}" for n in sorted(linked - listed)]
            + [f"in the notices, not in the executable: {n}" for n in sorted(listed - linked)])


def notice_sections(text):
    """{component name: its section} of THIRD-PARTY-NOTICES.txt."""
    # A component's heading is followed by its source; a licence's own headings are not.
    parts = re.split(r"\n\n\n(\S[^\n]*) (\S+)\n-+\n(?=Source: )", text.replace("\r\n", "\n"))
    return {parts[i]: dict(version=parts[i + 1], text=parts[i + 2]) for i in range(1, len(parts), 3)}


def zip_member(zip_path, name):
    with zipfile.ZipFile(zip_path) as archive:
        (member,) = [i for i in archive.infolist() if i.filename.endswith("/" + name)]
        return archive.read(member).decode("utf-8")


def link(args):
    map_text = open(args.map, encoding="utf-8", errors="replace").read()
    for fault in link_faults(map_text, args):
        check(False, fault)

    # The same check on a map with one member of an archive that nothing
    # claims, and on one without libpng's members.
    foreign = map_text.replace("Archive member included to satisfy reference by file (symbol)\n\n",
                               "Archive member included to satisfy reference by file (symbol)\n\n"
                               "/usr/lib/x86_64-linux-gnu/libm.a(s_sin.o)\n                              x.o (sin)\n", 1)
    check(any("libm.a" in f for f in link_faults(foreign, args)),
          "an archive that no component claims goes unnoticed")
    without_png = re.sub(r"^\S*libpng\d*\.a\(.*$", "", map_text, flags=re.M)
    check(any("not in the executable: libpng" in f for f in link_faults(without_png, args)),
          "a component in the notices that the executable does not contain goes unnoticed")

    resolved = {c["name"]: bom.resolve(c, args.third_party) for c in bom.components_of("windows")}
    sections = notice_sections(zip_member(args.zip, "THIRD-PARTY-NOTICES.txt"))
    check(set(sections) == set(resolved), f"the notices list {sorted(sections)}, not {sorted(resolved)}")
    for name, section in sections.items():
        if name in resolved:
            check(section["version"] == resolved[name]["version"],
                  f"the notices give {name} {section['version']}, the build takes {resolved[name]['version']}")

    with tempfile.TemporaryDirectory() as work:
        zip_copy = os.path.join(work, os.path.basename(args.zip))
        with open(args.zip, "rb") as source, open(zip_copy, "wb") as target:
            target.write(source.read())
        document = json.loads(bom.sbom(zip_copy, args.third_party))
    (tollwick,) = [c for c in document["components"] if c["name"] == "Tollwick"]
    described = {c["name"]: c["version"] for c in tollwick["components"]}
    check(described == {n: c["version"] for n, c in resolved.items()},
          f"the bill of materials describes {described}")


# --- notices ---------------------------------------------------------------

# The sentence each licence asks to see with a binary, in the section of its component.
REQUIRED = [
    ("libjpeg-turbo", "This software is based in part on the work of the Independent JPEG Group."),
    ("libjpeg-turbo", "Redistributions in binary form must reproduce the above copyright notice"),
    ("libpng", "This Copyright notice may not be removed or altered from any source or altered source distribution."),
    ("zlib", "This notice may not be removed or altered from any source distribution."),
    ("hidapi", "Redistributions in binary form must reproduce the above copyright notice"),
    ("winpthreads", "The above copyright notice and this permission notice shall be included in all copies"),
    ("mingw-w64 runtime", "Redistributions in binary form must reproduce the accompanying copyright notice"),
    ("JUCE", "Permission to use, copy, modify, and distribute this software for any purpose"),
    ("Lato", "SIL OPEN FONT LICENSE Version 1.1"),
    ("libgcc", "GCC RUNTIME LIBRARY EXCEPTION"),
    ("libssp", "GCC RUNTIME LIBRARY EXCEPTION"),
    ("libstdc++", "GCC RUNTIME LIBRARY EXCEPTION"),
]


def plain(text):
    """Text as it reads: Debian's ' .' paragraph marks gone, whitespace single."""
    return " ".join(re.sub(r"^ \.$", "", text, flags=re.M).split())


def notices(args):
    sections = notice_sections(zip_member(args.zip, "THIRD-PARTY-NOTICES.txt"))
    for name, sentence in REQUIRED:
        section = sections.get(name, {}).get("text", "")
        # A text already shown for another component is named, not repeated.
        shared = re.search(r"The notice of (.+) above applies to it too\.", section)
        if shared:
            section += sections.get(shared.group(1), {}).get("text", "")
        check(plain(sentence) in plain(section), f"{name}'s notice lacks: {sentence}")
    check("THIRD-PARTY-NOTICES.txt" in zip_member(args.zip, "README.txt"), "README.txt does not point to the notices")


# --- sbom ------------------------------------------------------------------

def validator(schemas):
    """CycloneDX 1.6's schema, with the two it refers to, as its package publishes them."""
    documents = {}
    for name in os.listdir(schemas):
        if name.endswith(".schema.json"):
            document = json.load(open(os.path.join(schemas, name)))
            documents["http://cyclonedx.org/schema/" + name] = document
    schema = documents["http://cyclonedx.org/schema/bom-1.6.SNAPSHOT.schema.json"]
    resolver = jsonschema.RefResolver("http://cyclonedx.org/schema/bom-1.6.SNAPSHOT.schema.json", schema,
                                      store=documents)
    return jsonschema.Draft7Validator(schema, resolver=resolver, format_checker=jsonschema.FormatChecker())


def schema_errors(check_schema, document):
    return [f"{'/'.join(map(str, e.absolute_path))}: {e.message}" for e in check_schema.iter_errors(document)]


def sbom(args):
    check_schema = validator(args.schemas)
    for package in args.package:
        print(package)
        package_sbom(args, check_schema, package)


def package_sbom(args, check_schema, original):
    with tempfile.TemporaryDirectory() as work:
        package = os.path.join(work, os.path.basename(original))
        data = open(original, "rb").read()
        open(package, "wb").write(data)
        text = bom.sbom(package, args.third_party)
        check(text == bom.sbom(package, args.third_party), "two bills of materials of one package differ")
        members = dict(bom.shipped_files(package))
    document = json.loads(text)

    errors = schema_errors(check_schema, document)
    check(not errors, f"the bill of materials fails CycloneDX 1.6's schema: {errors[:5]}")
    broken = json.loads(text)
    broken["components"][0]["licenses"] = [{"expression": "GPL-3.0-or-later", "license": {"id": "ISC"}}]
    check(schema_errors(check_schema, broken), "the schema accepts a licence that is both an expression and an id")

    digest = document["metadata"]["component"]["hashes"][0]["content"]
    check(digest == hashlib.sha256(data).hexdigest(), "the package's checksum is not the package's")
    files = {c["name"]: c["hashes"][0]["content"] for c in document["components"] if c["type"] == "file"}
    check(files == {n: hashlib.sha256(d).hexdigest() for n, d in members.items()},
          "the files' checksums are not those of the package's files")

    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    check(document["metadata"]["timestamp"] == bom.time.strftime("%Y-%m-%dT%H:%M:%SZ", bom.time.gmtime(epoch)),
          f"the time is {document['metadata']['timestamp']}, not the source's")
    commit = subprocess.run(["git", "-C", SOURCE, "rev-parse", "HEAD"], capture_output=True, text=True).stdout.strip()
    (tollwick,) = [c for c in document["components"] if c["name"] == "Tollwick"]
    check({"name": "tollwick:commit", "value": commit} in tollwick["properties"], "Tollwick's commit is not given")
    for path in args.paths:
        check(path not in text, f"the bill of materials names {path}")

    if original.endswith(".deb"):
        depends = subprocess.run(["dpkg-deb", "-f", original, "Depends"], capture_output=True, text=True).stdout
        dynamic = {c["name"] for c in document["components"]
                   if {"name": "tollwick:containment", "value": bom.DYNAMIC} in c.get("properties", [])}
        check({re.match(r"\s*([a-z0-9.+-]+)", d).group(1) for d in depends.split(",")} <= dynamic,
              f"the package's dependencies are not all in the bill of materials: {depends}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["link", "notices", "sbom"])
    parser.add_argument("--map")
    parser.add_argument("--zip")
    parser.add_argument("--package", action="append")
    parser.add_argument("--third-party", default="")
    parser.add_argument("--build")
    parser.add_argument("--link-dir")
    parser.add_argument("--schemas")
    parser.add_argument("paths", nargs="*")
    args = parser.parse_intermixed_args()
    {"link": link, "notices": notices, "sbom": sbom}[args.what](args)
    print(f"{args.what}: {len(faults)} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

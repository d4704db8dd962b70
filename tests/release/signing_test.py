"""Signing a release with throwaway keys made here, in a temporary folder:
scripts/sign-release, the last step of scripts/release, run from a copy in a
tree of its own, beside the test's own packaging/release-keys.

    signing_test.py openpgp --source DIR
    signing_test.py authenticode --source DIR --zip ZIP --signed-exe PATH

openpgp: without keys the files and SHA256SUMS are made as ever; SHA256SUMS.asc,
made with a listed key's signing subkey, checks with gpgv and the exported
public key, and not once one byte of SHA256SUMS has changed; a key not listed,
not there, or named so that two keys match, stops the release and leaves no
dist/.
authenticode: Tollwick.exe inside ZIP (the Windows tree's zip, as cpack makes
it), signed with a self-signed code-signing certificate, checks with
osslsigncode against that certificate and, without its signature, is the
unsigned one byte for byte, as scripts/check-signed-zip finds too, which also
refuses zips changed after signing; a wrong password or a PKCS#12 file without
a key stops the release and leaves no dist/; the password is on no command line
and in no output. The signed executable is left at PATH for the checks of its
metadata and of its start under Wine.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

SIGNING_VARIABLES = ("TOLLWICK_AUTHENTICODE_PKCS12", "TOLLWICK_AUTHENTICODE_PASSWORD_FILE",
                     "TOLLWICK_TIMESTAMP_URL", "TOLLWICK_GPG_KEY")
PASSWORD = "correct horse 7$ battery"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


class StepFailed(Exception):
    """A step the later checks build on failed: they are not run."""


def require(condition, message):
    if not condition:
        raise StepFailed(message)


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def read(path):
    with open(path, "rb") as file:
        return file.read()


def write(path, data):
    with open(path, "wb" if isinstance(data, bytes) else "w") as file:
        file.write(data)


class Release:
    """scripts/sign-release copied into WORK/tree beside a packaging/release-keys
    that lists FINGERPRINTS; the osslsigncode and openssl it runs write down
    their command lines, and everything it prints is kept."""

    def __init__(self, work, source, fingerprints, env):
        self.tree = os.path.join(work, "tree")
        for folder in ("scripts", "packaging"):
            os.makedirs(os.path.join(self.tree, folder))
        self.script = shutil.copy(os.path.join(source, "scripts", "sign-release"), os.path.join(self.tree, "scripts"))
        header = read(os.path.join(source, "packaging", "release-keys")).decode()
        write(os.path.join(self.tree, "packaging", "release-keys"), header + "".join(f"{f}\n" for f in fingerprints))

        self.command_log = os.path.join(work, "command-lines")
        wrappers = os.path.join(work, "bin")
        os.makedirs(wrappers)
        for program in ("osslsigncode", "openssl"):
            wrapper = os.path.join(wrappers, program)
            write(wrapper, f'#!/bin/sh\necho "{program} $*" >>"{self.command_log}"\nexec {shutil.which(program)} "$@"\n')
            os.chmod(wrapper, 0o755)
        self.env = {key: value for key, value in env.items() if key not in SIGNING_VARIABLES}
        self.env["PATH"] = wrappers + os.pathsep + env["PATH"]
        self.printed = ""

    def sign(self, dist, files, **keys):
        """scripts/sign-release DIST FILE..., or its --check alone when DIST is None."""
        arguments = ["--check"] if dist is None else [dist, *files]
        result = run(self.script, *arguments, env=dict(self.env, **keys))
        self.printed += result.stdout + result.stderr
        return result

    def command_lines(self):
        return read(self.command_log).decode() if os.path.exists(self.command_log) else ""


def refused(release, dist, files, keys, reason, what):
    """The keys stop the release, both as it starts (--check) and as it signs,
    for REASON; and no dist/, nor half of one, is left."""
    for folder, step in ((None, "before the build"), (dist, "at the end")):
        result = release.sign(folder, files, **keys)
        check(result.returncode != 0, f"{what}: the release went on {step}")
        check(reason in result.stderr, f"{what}: {step}, the reason is not {reason!r}: {result.stderr!r}")
    left = [name for name in os.listdir(os.path.dirname(dist)) if name.startswith(os.path.basename(dist))]
    check(not left, f"{what}: {left} left behind")


# OpenPGP

class GnuPG:
    """A GnuPG home of its own, with keys without passphrases."""

    def __init__(self, work):
        self.home = os.path.join(work, "gnupg")
        os.mkdir(self.home, 0o700)
        self.env = dict(os.environ, GNUPGHOME=self.home)

    def gpg(self, *arguments):
        result = run("gpg", "--batch", *arguments, env=self.env)
        if result.returncode != 0:
            raise RuntimeError(f"gpg {arguments}: {result.stderr}")
        return result.stdout

    def make_key(self, name, signing_subkey):
        """A key as a maintainer keeps one: a primary key that only certifies and a
        subkey that signs; or a single key that signs. Returns its fingerprint."""
        user = f"Tollwick {name} <{name}@example.invalid>"
        self.gpg("--passphrase", "", "--quick-gen-key", user, "ed25519", "cert" if signing_subkey else "sign", "never")
        records = [line.split(":") for line in self.gpg("--with-colons", "--list-keys", user).splitlines()]
        fingerprint = next(r[9] for r, previous in zip(records[1:], records) if r[0] == "fpr" and previous[0] == "pub")
        if signing_subkey:
            self.gpg("--passphrase", "", "--quick-add-key", fingerprint, "ed25519", "sign", "never")
        return fingerprint

    def stop(self):
        run("gpgconf", "--kill", "gpg-agent", env=self.env)


def as_gpg_prints(fingerprint):
    """In groups of four, as `gpg --fingerprint` shows it: the way a maintainer copies it."""
    groups = [fingerprint[i:i + 4] for i in range(0, len(fingerprint), 4)]
    return " ".join(groups[:5]) + "  " + " ".join(groups[5:])


def openpgp(args):
    with tempfile.TemporaryDirectory() as work:
        gnupg = GnuPG(work)
        try:
            listed = gnupg.make_key("maintainer", signing_subkey=True)
            gnupg.make_key("stranger", signing_subkey=False)
            release = Release(work, args.source, [as_gpg_prints(listed) + "  # the test's key"], gnupg.env)
            openpgp_cases(work, gnupg, listed, release)
        finally:
            gnupg.stop()


def openpgp_cases(work, gnupg, listed, release):
    downloads = os.path.join(work, "downloads")
    os.mkdir(downloads)
    # In the order scripts/release gives them, which is not the order of their names.
    names = ["tollwick_1.0.0_amd64.deb", "Tollwick-1.0.0-win64.zip", "Tollwick-1.0.0-source.zip"]
    files = [os.path.join(downloads, name) for name in names]
    for i, path in enumerate(files):
        write(path, bytes(range(i, 256)) * 3)
    dist = os.path.join(work, "out", "dist")
    os.makedirs(os.path.dirname(dist))

    result = release.sign(dist, files)
    require(result.returncode == 0, f"without keys: {result.stderr}")
    check(sorted(os.listdir(dist)) == sorted(names + ["SHA256SUMS"]), f"without keys, dist/ holds {os.listdir(dist)}")
    check(all(read(f) == read(os.path.join(dist, n)) for f, n in zip(files, names)), "without keys, a file changed")
    sums = "".join(f"{hashlib.sha256(read(f)).hexdigest()}  {n}\n" for f, n in zip(files, names))
    check(read(os.path.join(dist, "SHA256SUMS")).decode() == sums, "without keys, SHA256SUMS is not sha256sum's")

    result = release.sign(dist, files, TOLLWICK_GPG_KEY="maintainer@example.invalid")
    require(result.returncode == 0, f"with the listed key: {result.stderr}")
    signature, checksums = os.path.join(dist, "SHA256SUMS.asc"), os.path.join(dist, "SHA256SUMS")
    check(read(signature).startswith(b"-----BEGIN PGP SIGNATURE-----\n"), "SHA256SUMS.asc is not ASCII-armoured")
    check("digest algo 10," in gnupg.gpg("--list-packets", signature), "SHA256SUMS.asc is not made with SHA-512")
    keyring = os.path.join(work, "maintainer.gpg")
    write(keyring, subprocess.run(["gpg", "--export", listed], env=gnupg.env, capture_output=True, check=True).stdout)
    verified = run("gpgv", "--keyring", keyring, signature, checksums)
    check(verified.returncode == 0, f"gpgv refuses SHA256SUMS.asc: {verified.stderr}")
    check(read(checksums) == sums.encode(), "the checksums changed with the signature")

    changed = os.path.join(work, "SHA256SUMS.changed")
    data = bytearray(read(checksums))
    data[len(data) // 2] ^= 0x01
    write(changed, bytes(data))
    check(run("gpgv", "--keyring", keyring, signature, changed).returncode != 0,
          "gpgv accepts SHA256SUMS.asc over a SHA256SUMS with one byte changed")

    for key, reason, what in (
            ("stranger@example.invalid", "is not listed in packaging/release-keys", "a key not listed"),
            ("nobody@example.invalid", "GnuPG has no secret key", "a key that is not there"),
            ("example.invalid", "names more than one secret key", "a name that two keys match")):
        refused(release, dist, files, {"TOLLWICK_GPG_KEY": key}, reason, what)


# Authenticode

def exe_of(zip_path):
    with zipfile.ZipFile(zip_path) as archive:
        (exe,) = [info for info in archive.infolist() if info.filename.endswith("/Tollwick.exe")]
        return archive.read(exe)


def changed_zip(source, target, change):
    """SOURCE again as TARGET, each member's bytes passed through CHANGE(name, bytes)."""
    with zipfile.ZipFile(source) as old, zipfile.ZipFile(target, "w") as new:
        for info in old.infolist():
            new.writestr(info, change(info.filename, old.read(info)))


def flip_byte(offset):
    def flip(data):
        return data[:offset] + bytes([data[offset] ^ 0xFF]) + data[offset + 1:]
    return flip


def make_certificate(work):
    """A self-signed code-signing certificate, in a PKCS#12 file with a password;
    and a PKCS#12 file of the certificate alone, which opens but cannot sign."""
    files = {name: os.path.join(work, name) for name in
             ("key.pem", "cert.pem", "signer.p12", "keyless.p12", "password", "wrong-password")}
    write(files["password"], PASSWORD + "\n")
    write(files["wrong-password"], "not the password\n")
    for command in (
            ["req", "-x509", "-newkey", "rsa:2048", "-sha256", "-days", "2", "-nodes", "-subj", "/CN=Tollwick test signer",
             "-addext", "keyUsage=critical,digitalSignature", "-addext", "extendedKeyUsage=codeSigning",
             "-keyout", files["key.pem"], "-out", files["cert.pem"]],
            ["pkcs12", "-export", "-inkey", files["key.pem"], "-in", files["cert.pem"], "-out", files["signer.p12"],
             "-passout", "file:" + files["password"]],
            ["pkcs12", "-export", "-nokeys", "-in", files["cert.pem"], "-out", files["keyless.p12"],
             "-passout", "file:" + files["password"]]):
        subprocess.run(["openssl", *command], capture_output=True, check=True)
    return files


def authenticode(args):
    with tempfile.TemporaryDirectory() as work:
        certificate = make_certificate(work)
        release = Release(work, args.source, [], os.environ)
        dist = os.path.join(work, "out", "dist")
        os.makedirs(os.path.dirname(dist))
        keys = {"TOLLWICK_AUTHENTICODE_PKCS12": certificate["signer.p12"],
                "TOLLWICK_AUTHENTICODE_PASSWORD_FILE": certificate["password"]}

        result = release.sign(dist, [args.zip], **keys)
        require(result.returncode == 0, f"signing: {result.stderr}")
        signed_zip = os.path.join(dist, os.path.basename(args.zip))
        check(sorted(os.listdir(dist)) == sorted([os.path.basename(args.zip), "SHA256SUMS"]),
              f"the signed dist/ holds {os.listdir(dist)}")
        sums = run("sha256sum", "-c", "SHA256SUMS", cwd=dist)
        check(sums.returncode == 0, f"SHA256SUMS is not the signed zip's: {sums.stdout}")
        signed, unsigned = exe_of(signed_zip), exe_of(args.zip)
        write(args.signed_exe, signed)
        signed_exe_checks(work, certificate, signed, unsigned)
        check_signed_zip_cases(args, work, signed_zip)

        wrong = dict(keys, TOLLWICK_AUTHENTICODE_PASSWORD_FILE=certificate["wrong-password"])
        refused(release, dist, [args.zip], wrong, "does not open with the password", "a wrong password")
        keyless = release.sign(dist, [args.zip], **dict(keys, TOLLWICK_AUTHENTICODE_PKCS12=certificate["keyless.p12"]))
        check(keyless.returncode != 0 and "could not sign Tollwick.exe" in keyless.stderr,
              f"a PKCS#12 file without a key: {keyless.returncode}, {keyless.stderr!r}")
        left = [name for name in os.listdir(os.path.dirname(dist)) if name.startswith("dist")]
        check(not left, f"a signing that failed left {left} behind")

        lines = release.command_lines()
        check("osslsigncode sign" in lines, f"osslsigncode was not run through its wrapper: {lines!r}")
        check(PASSWORD not in lines, "the password is on a command line")
        check(PASSWORD not in release.printed, "the password is in the output")


def signed_exe_checks(work, certificate, signed, unsigned):
    signed_path, removed_path = os.path.join(work, "signed.exe"), os.path.join(work, "removed.exe")
    write(signed_path, signed)
    verified = run("osslsigncode", "verify", "-CAfile", certificate["cert.pem"], "-in", signed_path)
    check(verified.returncode == 0, f"osslsigncode verify refuses the signed Tollwick.exe: {verified.stdout}")
    check("Message digest algorithm  : SHA256" in verified.stdout, "the signature's digest is not SHA-256")
    check(signed != unsigned, "Tollwick.exe is not signed")
    removed = run("osslsigncode", "remove-signature", "-in", signed_path, "-out", removed_path)
    check(removed.returncode == 0 and read(removed_path) == unsigned,
          "Tollwick.exe without its signature is not the unsigned one byte for byte")


def check_signed_zip_cases(args, work, signed_zip):
    checker = os.path.join(args.source, "scripts", "check-signed-zip")
    result = run(checker, signed_zip, args.zip)
    check(result.returncode == 0, f"check-signed-zip refuses the signed zip: {result.stdout}")

    # A byte of the code, far from the headers that signing changes.
    code = flip_byte(len(exe_of(args.zip)) // 2)
    for what, change, reason in (
            ("the unsigned zip", None, "carries no Authenticode signature"),
            ("a README changed", lambda name, data: data + b"!" if name.endswith("README.txt") else data,
             "README.txt: differs from the rebuild"),
            ("a byte of the signed code changed", lambda name, data: code(data) if name.endswith(".exe") else data,
             "differs from the rebuild even without its signature")):
        tampered = args.zip
        if change:
            tampered = os.path.join(work, "tampered.zip")
            changed_zip(signed_zip, tampered, change)
        result = run(checker, tampered, args.zip)
        check(result.returncode != 0 and reason in result.stdout,
              f"check-signed-zip, {what}: {result.returncode}, {result.stdout!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=("openpgp", "authenticode"))
    parser.add_argument("--source", required=True)
    parser.add_argument("--zip")
    parser.add_argument("--signed-exe")
    args = parser.parse_args()
    try:
        (openpgp if args.group == "openpgp" else authenticode)(args)
    except StepFailed as failure:
        failures.append(f"{failure} (the checks after it were not run)")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{args.group}: {'as it should be' if not failures else f'{len(failures)} faults'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

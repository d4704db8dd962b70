"""Runs a command inside Debian's own kernel under QEMU, so that a test meets the
real hidraw, uhid and HID drivers, which this machine's kernel lacks.

The guest's root is the host's, shared read-only over 9p; tmpfs lies on /tmp,
/run, /var/tmp, /root and /dev/shm. The initramfs is made at each run from
busybox and the kernel's own modules: it mounts that root and hands over to
guest-init, which runs the command and powers off. A second, writable 9p share,
the results folder, is /run/results in the guest: the command finds its script
there and leaves what it has to say there. KVM is used where it runs Debian's
kernel, tried once per work folder; otherwise QEMU emulates the processor.

Python standard library only; the tools are qemu-system-x86_64, busybox
(static), cpio and modprobe.
"""

import glob
import lzma
import os
import shlex
import shutil
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# What the initramfs needs to mount the shared root; the rest comes from the root itself.
ROOT_MODULES = ("virtio_pci", "9pnet_virtio", "9p")

INIT = """#!/bin/busybox sh
/bin/busybox --install -s /bin
mkdir -p /proc /sys /dev /root
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in /modules/*.ko; do insmod "$module"; done
options=trans=virtio,version=9p2000.L,msize=262144,cache=loose
mount -t 9p -o ro,$options hostroot /root
# The host's folders that tmpfs is about to cover stay in view where the guest
# needs them: a clone under /tmp, say.
mkdir -p /host
mount --bind /root /host
for dir in /tmp /run /var/tmp; do mount -t tmpfs -o mode=1777 tmpfs /root$dir; done
mount -t tmpfs -o mode=700 tmpfs /root/root
for path in %(keep)s; do
    case "$path" in
        /tmp/*|/run/*|/var/tmp/*|/root/*) mkdir -p "/root$path" && mount --bind "/host$path" "/root$path" ;;
    esac
done
mkdir -p /root/run/results
mount -t 9p -o $options results /root/run/results
cp /bin/busybox /root/run/busybox
init=%(init)s
if grep -qw guest.systemd /proc/cmdline; then
    # systemd as the first process runs the command as a service, once logind and user sessions can start.
    mkdir -p /root/run/systemd/system
    printf '%%s\\n' "[Unit]" "Wants=systemd-logind.service systemd-user-sessions.service" \\
        "After=systemd-logind.service systemd-user-sessions.service systemd-udevd.service" \\
        "[Service]" "Type=oneshot" "ExecStart=$init" > /root/run/systemd/system/guest-command.service
    # systemd keeps its state under /var/lib/systemd, and takes a shared root with /.dockerenv
    # for a container's (where it would ignore the kernel's command line) unless told otherwise.
    mount -t tmpfs tmpfs /root/var/lib/systemd
    export container=
    init=/lib/systemd/systemd
fi
for fs in proc sys dev; do mount --move /$fs /root/$fs; done
mkdir -p /root/dev/pts /root/dev/shm
mount -t devpts devpts /root/dev/pts
mount -t tmpfs -o mode=1777 tmpfs /root/dev/shm
exec switch_root /root $init
"""


class GuestFailure(Exception):
    pass


def kernel_version():
    """The newest Debian kernel installed, by the modules it brought."""
    versions = sorted(os.path.basename(path) for path in glob.glob("/lib/modules/*")
                      if os.path.exists(f"/boot/vmlinuz-{os.path.basename(path)}"))
    if not versions:
        raise GuestFailure("no Debian kernel is installed (linux-image-amd64)")
    return versions[-1]


def uncompressed_kernel(version, work):
    """The ELF image inside /boot/vmlinuz-VERSION, kept in the work folder: QEMU boots it
    directly, which spares the 4-5 s that decompressing takes under emulation."""
    path = os.path.join(work, f"vmlinux-{version}")
    if not os.path.exists(path):
        with open(f"/boot/vmlinuz-{version}", "rb") as f:
            packed = f.read()
        start = packed.find(b"\xfd7zXZ\x00")
        if start < 0:
            raise GuestFailure(f"/boot/vmlinuz-{version} holds no XZ stream")
        image = lzma.LZMADecompressor().decompress(packed[start:])
        with tempfile.NamedTemporaryFile(dir=work, delete=False) as f:
            f.write(image)
        os.replace(f.name, path)
    return path


def make_initramfs(version, folder, keep):
    tree = os.path.join(folder, "initramfs")
    os.makedirs(os.path.join(tree, "bin"))
    os.makedirs(os.path.join(tree, "modules"))
    shutil.copy("/bin/busybox", os.path.join(tree, "bin", "busybox"))
    modules = []
    for name in ROOT_MODULES:   # one at a time: modprobe takes what follows a name as its parameters
        shown = subprocess.run(["modprobe", "-S", version, "--show-depends", name],
                               capture_output=True, text=True, check=True).stdout
        modules += [line.split()[1] for line in shown.splitlines()
                    if line.startswith("insmod ") and line.split()[1] not in modules]
    for number, module in enumerate(modules):
        shutil.copy(module, os.path.join(tree, "modules", f"{number:02d}-{os.path.basename(module)}"))
    with open(os.path.join(tree, "init"), "w") as f:
        f.write(INIT % {"init": os.path.join(HERE, "guest-init"), "keep": " ".join(shlex.quote(p) for p in keep)})
    os.chmod(os.path.join(tree, "init"), 0o755)

    path = os.path.join(folder, "initramfs.cpio")
    names = subprocess.run(["find", "."], cwd=tree, capture_output=True, check=True).stdout
    with open(path, "wb") as out:
        subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=tree, input=names, stdout=out, check=True)
    shutil.rmtree(tree)
    return path


class Guest:
    """Boots guests for one work folder (the kernel image and the KVM verdict are kept there)."""

    def __init__(self, work, keep=()):
        """`keep`: host folders the guest needs, which stay in view where tmpfs covers them."""
        self.work = work
        self.keep = [os.path.abspath(path) for path in keep]
        os.makedirs(work, exist_ok=True)
        self.version = kernel_version()
        self.kernel = uncompressed_kernel(self.version, work)
        self.accel = None

    def boot(self, results, accel, seconds, systemd=False):
        """Boots once to run results/command, with systemd as the first process if asked;
        returns QEMU's status, or None at the deadline."""
        with tempfile.TemporaryDirectory(dir=self.work) as scratch:
            initramfs = make_initramfs(self.version, scratch, self.keep)
            command = [
                "qemu-system-x86_64", "-nodefaults", "-no-user-config", "-nographic", "-no-reboot",
                "-m", "1536", "-smp", "1",
                "-kernel", self.kernel, "-initrd", initramfs,
                "-append", "console=ttyS0 quiet panic=-1 rdinit=/init"
                + (" guest.systemd systemd.unit=guest-command.service" if systemd else ""),
                "-serial", "file:" + os.path.join(results, "console.log"),
                "-fsdev", "local,id=root,path=/,security_model=none,readonly=on,multidevs=remap",
                "-device", "virtio-9p-pci,fsdev=root,mount_tag=hostroot",
                "-fsdev", f"local,id=results,path={results},security_model=none,multidevs=remap",
                "-device", "virtio-9p-pci,fsdev=results,mount_tag=results",
            ] + (["-accel", "kvm", "-cpu", "host"] if accel == "kvm" else ["-accel", "tcg", "-cpu", "max"])
            qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT)
            try:
                output, _ = qemu.communicate(timeout=seconds)
            except subprocess.TimeoutExpired:
                qemu.kill()
                output, _ = qemu.communicate()
                with open(os.path.join(results, "qemu.log"), "wb") as f:
                    f.write(output)
                return None
            with open(os.path.join(results, "qemu.log"), "wb") as f:
                f.write(output)
            return qemu.returncode

    def accelerator(self):
        """KVM where it boots Debian's kernel to a finished command, else emulation. On some
        hosts /dev/kvm is there but fails on the stock kernel; the verdict is kept."""
        verdict = os.path.join(self.work, "accelerator")
        if self.accel is None and os.path.exists(verdict):
            with open(verdict) as f:
                self.accel = f.read().strip()
        if self.accel is None:
            self.accel = "tcg"
            if os.access("/dev/kvm", os.R_OK | os.W_OK):
                with tempfile.TemporaryDirectory(dir=self.work) as results:
                    with open(os.path.join(results, "command"), "w") as f:
                        f.write("true\n")
                    self.boot(results, "kvm", 60)
                    if read_status(results) == 0:
                        self.accel = "kvm"
            with tempfile.NamedTemporaryFile("w", dir=self.work, delete=False) as f:
                f.write(self.accel + "\n")
            os.replace(f.name, verdict)
        return self.accel

    def run(self, script, results, seconds, systemd=False):
        """Runs the shell script in a guest with the results folder shared; returns its exit
        status, the time the guest took, and the accelerator. A guest that does not finish
        within `seconds`, or ends without a status, fails. With `systemd` the guest boots
        systemd, which runs the script as a service."""
        os.makedirs(results, exist_ok=True)
        for name in ("status", "output", "console.log"):
            if os.path.exists(os.path.join(results, name)):
                os.remove(os.path.join(results, name))
        with open(os.path.join(results, "command"), "w") as f:
            f.write(script)
        accel = self.accelerator()
        begun = time.monotonic()
        code = self.boot(results, accel, seconds, systemd)
        took = time.monotonic() - begun
        status = read_status(results)
        if code is None:
            raise GuestFailure(f"the guest did not finish within {seconds} s")
        if status is None:
            raise GuestFailure(f"the guest ended (QEMU status {code}) without running the command to its end")
        return status, took, accel


def read_status(results):
    try:
        with open(os.path.join(results, "status")) as f:
            return int(f.read())
    except (FileNotFoundError, ValueError):
        return None

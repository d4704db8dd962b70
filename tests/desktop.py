"""An X server with openbox, alone for one test case, and the small helpers the
end-to-end scripts share. openbox gives windows their native title bar and
turns wmctrl's close request into what a click on the close button does.
Python standard library only."""

import os
import select
import subprocess
import tempfile
import time

SCREEN = (1280, 1024)


class Failure(Exception):
    pass


def wait_for(condition, seconds, what):
    """Polls until the condition holds; `what` may be a function, to describe the last state seen."""
    deadline = time.monotonic() + seconds
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"gave up after {seconds} s waiting for {what() if callable(what) else what}")
        time.sleep(0.02)


def check(condition, message):
    if not condition:
        raise Failure(message)


class Desktop:
    """An X server and openbox, alone for this case; Xvfb's own options may follow."""

    def __init__(self, *xvfb_options):
        self.xvfb_options = list(xvfb_options)

    def __enter__(self):
        # Now and then a fresh Xvfb turns away the first client right after
        # announcing its display; a second server is then started in its place.
        for attempt in range(3):
            try:
                return self.start()
            except Failure:
                self.__exit__()
                if attempt == 2:
                    raise

    def start(self):
        self.openbox = self.openbox_log = None
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp",
             *self.xvfb_options],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""   # Xvfb may write the number and its newline separately
        while not number.endswith(b"\n") and select.select([read_end], [], [], 20)[0]:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            self.xvfb.kill()
            raise Failure("Xvfb did not start")

        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip())
        self.openbox_log = tempfile.TemporaryFile()
        self.openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                        stdout=self.openbox_log, stderr=subprocess.STDOUT)

        def managed():
            if self.openbox.poll() is not None:
                self.openbox_log.seek(0)
                raise Failure(f"openbox ended with status {self.openbox.returncode}: {self.openbox_log.read().decode()}")
            return self.run("wmctrl", "-m").returncode == 0

        wait_for(managed, 30, "openbox to manage the screen")
        return self

    def __exit__(self, *exc):
        for process in (self.openbox, self.xvfb):
            if process is None:
                continue
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
        if self.openbox_log is not None:
            self.openbox_log.close()

    def run(self, *command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True)

    def out(self, *command):
        result = self.run(*command)
        if result.returncode != 0:
            raise Failure(f"{' '.join(command)} failed: {result.stderr.strip()}")
        return result.stdout

    def windows_titled(self, title):
        """Every visible window with this title, of any process."""
        found = self.run("xdotool", "search", "--onlyvisible", "--name", title).stdout.split()
        return [int(w) for w in found if self.run("xdotool", "getwindowname", w).stdout.rstrip("\n") == title]

    def active_window(self):
        """The window that the window manager has made the one in use, or None."""
        result = self.run("xdotool", "getactivewindow")
        return int(result.stdout) if result.returncode == 0 else None

    def another_program(self):
        """Starts a program of another kind, xmessage, whose window can take the focus;
        returns the process and that window."""
        process = subprocess.Popen(["xmessage", "-geometry", "+10+10", "another program"], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        found = lambda: self.run("xdotool", "search", "--onlyvisible", "--class", "Xmessage").stdout.split()
        return process, int(wait_for(found, 60, "the other program's window")[0])

    def window_of(self, pid, title):
        """A visible window of the process with this title, or None. (JUCE sets WM_NAME as
        UTF8_STRING without _NET_WM_NAME, which wmctrl cannot read; xdotool can.)"""
        for window in self.run("xdotool", "search", "--onlyvisible", "--pid", str(pid)).stdout.split():
            if self.run("xdotool", "getwindowname", window).stdout.rstrip("\n") == title:
                return int(window)
        return None

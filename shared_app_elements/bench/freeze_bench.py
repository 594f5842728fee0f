#!/usr/bin/env python3
"""A screen that keeps changing, as the partner sees it.

The loopback conference server and two test clients of a release build
(docs/test-client.md): A shows a virtual display of 1280 x 800, B views it.
For each period P, A's whole screen changes every P ms for 10 s (each
picture one colour of its own, or with --content image a full-screen
picture with a coloured mark in its corner); B watches one pixel of the
picture its viewer shows. Printed per period: the pictures painted, how many
of them B showed, and the longest time B showed no new picture while A kept
painting.

    cmake --preset release
    cmake --build --preset release -j6 --target conference_server test_client
    python3 shared_app_elements/bench/freeze_bench.py [--periods 50,60,70,100]

Not run by CI. Every process it starts is ended by its own handle, every
wait is bounded, and it reaches only loopback; no X display is used.
"""

import argparse
import os
import queue
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

WIDTH = 1280
HEIGHT = 800
# The mark that tells the pictures apart, and where B watches it.
MARK = 64
WATCH = (8, 8)
# Colours far enough apart that the palette never merges two of them.
LEVELS = (0, 51, 102, 153, 204, 255)
# A colour B shows counts as the picture of the nearest one painted within
# this per-channel distance.
NEAR = 12
STEP_BOUND = 30.0


class Program:
    """A program with its standard input a pipe and its lines timed."""

    def __init__(self, argv, log, env):
        self.lines = []
        self.lock = threading.Lock()
        self.log = open(log, "w", encoding="utf-8", errors="replace")
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=env, bufsize=0)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            stamp = time.monotonic()
            with self.lock:
                self.lines.append((stamp, line))
            self.log.write(line + "\n")

    def send(self, line):
        try:
            self.process.stdin.write((line + "\n").encode())
        except (BrokenPipeError, OSError):
            pass

    def seen(self, text):
        with self.lock:
            return [(t, line) for t, line in self.lines if text in line]

    def wait_for(self, text, bound=STEP_BOUND, count=1):
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            if len(self.seen(text)) >= count:
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def end(self, quit_line=None, bound=10.0):
        if quit_line and self.process.poll() is None:
            self.send(quit_line)
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=bound)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=bound)
        self.reader.join(timeout=bound)
        self.log.close()


def colours(count, seed):
    table = [(r << 16) | (g << 8) | b for r in LEVELS for g in LEVELS for b in LEVELS]
    random.Random(seed).shuffle(table)
    if count > len(table):
        sys.exit("freeze_bench: at most %d pictures a run" % len(table))
    return table[:count]


def nearest(colour, painted):
    """The index of the painted colour within NEAR of colour, or None."""
    for index, candidate in enumerate(painted):
        if all(abs(((colour >> s) & 0xFF) - ((candidate >> s) & 0xFF)) <= NEAR for s in (16, 8, 0)):
            return index
    return None


def write_picture(path, seed):
    """A photo-like full-screen picture: smooth shades with noise."""
    rng = random.Random(seed)
    base = [rng.randrange(256) for _ in range(6)]
    rows = bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            for c in range(3):
                value = base[c] + (base[c + 3] - 128) * (x + y) // (WIDTH + HEIGHT) + rng.randrange(-24, 25)
                rows.append(min(255, max(0, value)))
    with open(path, "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
        out.write(bytes(rows))


def session(build, folder, period_ms, seconds, content, env):
    server_log = os.path.join(folder, "server.log")
    defs = os.path.join(folder, "defs.xml")
    server = Program([os.path.join(build, "application", "conference_server"), "--definitions", defs,
                      "--init-text", '--serverName "loopback"'], server_log, env)
    clients = []
    try:
        if not server.wait_for("conference-server listening"):
            raise RuntimeError("the server did not start")
        line = server.seen("conference-server listening")[0][1]
        session_id = line[line.index(" session ") + 9:][:8]

        def client(name, options):
            home = os.path.join(folder, name)
            os.makedirs(home, exist_ok=True)
            with open(os.path.join(home, "settings.xml"), "w") as settings:
                settings.write("<settings><Username>User%s</Username></settings>" % name.upper())
            program = Program([os.path.join(build, "shared_app_elements", "test_client"), "--home", home,
                               "--definitions", defs] + options, os.path.join(folder, name + ".log"), env)
            clients.append(program)
            return program

        a = client("a", ["--display", "%dx%d" % (WIDTH, HEIGHT)])
        b = client("b", [])
        if not (a.wait_for("status 202 ") and b.wait_for("status 202 ")):
            raise RuntimeError("a client did not start")
        a.send("create")
        if not a.wait_for("status 212 Connected Interactive Session"):
            raise RuntimeError("A did not create the session")
        b.send("join " + session_id)
        if not b.wait_for("status 212 Connected Interactive Session"):
            raise RuntimeError("B did not join")
        a.send("paint 0 0 %d %d 000000" % (WIDTH, HEIGHT))
        a.send("show")
        if not (a.wait_for("me-showing 1") and b.wait_for("user-showing ")):
            raise RuntimeError("B does not see A showing")
        b.send("picture-watch %d %d" % WATCH)
        if not b.wait_for("picture-watched"):
            raise RuntimeError("B's picture cannot be watched")
        pictures = []
        if content == "image":
            for index in range(2):
                path = os.path.join(folder, "picture%d.ppm" % index)
                write_picture(path, index)
                pictures.append(path)
        # B's viewer shows A's screen before the run starts.
        a.send("paint 0 0 %d %d 808080" % (WIDTH, HEIGHT))
        if not b.wait_for("picture 808080"):
            raise RuntimeError("B's viewer does not show A's screen")
        count = int(seconds * 1000 // period_ms)
        painted = colours(count, period_ms)
        times = []
        start = time.monotonic()
        for index, colour in enumerate(painted):
            due = start + index * period_ms / 1000.0
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            if pictures:
                a.send("paint-image 0 0 " + pictures[index % len(pictures)])
                a.send("paint 0 0 %d %d %06x" % (MARK, MARK, colour))
            else:
                a.send("paint 0 0 %d %d %06x" % (WIDTH, HEIGHT, colour))
            times.append(time.monotonic())
        end = start + count * period_ms / 1000.0
        # What is under way when the painting stops may still arrive.
        time.sleep(1.5)
        shown = {}
        for stamp, line in b.seen("picture "):
            if stamp < start or not line.startswith("picture ") or len(line) != 14:
                continue
            index = nearest(int(line[8:], 16), painted)
            if index is not None and index not in shown:
                shown[index] = stamp
        moments = sorted([start] + [t for t in shown.values() if t <= end] + [end])
        freeze = max(later - earlier for earlier, later in zip(moments, moments[1:]))
        errors = len(a.seen("command-error"))
        return count, len(shown), freeze, errors
    finally:
        for program in clients:
            program.end("quit")
        server.end()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                        "build", "release"))
    parser.add_argument("--periods", default="50,60,70,100", help="periods in ms, comma-separated")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--content", choices=("flat", "image"), default="flat")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder and logs")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    for program in ("application/conference_server", "shared_app_elements/test_client"):
        if not os.access(os.path.join(build, program), os.X_OK):
            sys.exit("freeze_bench: %s is missing: build the release preset's conference_server and test_client"
                     % os.path.join(build, program))
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    folder = tempfile.mkdtemp(prefix="hx_freeze_")
    print("freeze bench: %s content, %g s per period, %dx%d, run folder %s"
          % (options.content, options.seconds, WIDTH, HEIGHT, folder))
    failed = False
    try:
        for period in [int(p) for p in options.periods.split(",") if p]:
            run = os.path.join(folder, "p%d" % period)
            os.makedirs(run)
            try:
                painted, shown, freeze, errors = session(build, run, period, options.seconds, options.content, env)
            except RuntimeError as error:
                print("P = %3d ms: %s (logs in %s)" % (period, error, run))
                failed = True
                options.keep = True
                continue
            print("P = %3d ms: painted %3d, B showed %3d new pictures (%.0f %%), longest without a new one %.2f s%s"
                  % (period, painted, shown, 100.0 * shown / painted, freeze,
                     ", %d command errors" % errors if errors else ""))
            sys.stdout.flush()
    finally:
        if not options.keep:
            shutil.rmtree(folder, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

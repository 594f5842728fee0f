#!/usr/bin/env python3
"""What an idle session costs, thread by thread.

The loopback conference server and two test clients of a release build
(docs/test-client.md): A shares an Xvfb of 1280 x 800 of the run's own
(--share-display), or with --virtual a virtual display of that size, and
shows it; B joins and views it. Once the first pictures are through and
nothing changes, the context switches of every thread of A, B and the Xvfb
are counted over --seconds (10), from /proc/PID/task/*/status. Printed: the
wake-ups a second of each process and of each of its threads that woke at
least twice a second, with the function its thread waits in (from gdb, when
it is installed and may attach).

    cmake --preset release
    cmake --build --preset release -j6 --target conference_server test_client
    python3 shared_app_elements/bench/idle_bench.py [--virtual] [--seconds 10]

Not run by CI. Every process it starts is ended by its own handle, every
wait is bounded, and it reaches only loopback and its own X server.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time


class Child:
    """A program whose standard output lines are gathered as they come."""

    def __init__(self, args, err, env=None, stdin=True):
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=err, env=env, text=True, bufsize=1)
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def await_line(self, text, start=0, bound=20):
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            for line in self.lines[start:]:
                if text in line:
                    return line
            time.sleep(0.02)
        raise RuntimeError(f"no line with {text!r} within {bound} s")

    def end(self):
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def switches(pid):
    """Voluntary and involuntary context switches by thread id."""
    counts = {}
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            status = open(task + "/status").read()
        except OSError:
            continue
        total = sum(int(n) for n in re.findall(r"^(?:non)?voluntary_ctxt_switches:\s*(\d+)", status, re.M))
        counts[int(os.path.basename(task))] = total
    return counts


def waits(pid):
    """The innermost function of the project's own that each thread waits in."""
    if not shutil.which("gdb"):
        return {}
    out = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 16"],
                         capture_output=True, text=True, timeout=60).stdout
    found = {}
    out = out.replace("(anonymous namespace)", "{anonymous}")
    for block in out.split("\nThread ")[1:]:
        lwp = re.search(r"LWP (\d+)", block)
        frames = re.findall(r"^#\d+\s+(?:0x[0-9a-f]+ in )?(\S+?)\s*\(", block, re.M)
        own = [f for f in frames if "::" in f and not f.startswith("std::") and not f.startswith("__")]
        if lwp:
            found[int(lwp.group(1))] = own[0] if own else (frames[0] if frames else "?")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--virtual", action="store_true")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    folder = tempfile.mkdtemp(prefix="hx_idle_bench_")
    children = []
    xvfb = None
    try:
        env = dict(os.environ)
        env.pop("DISPLAY", None)  # the viewer draws off screen
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        display = ":" + os.read(read, 64).decode().strip()
        os.close(read)
        server = Child([f"{build}/application/conference_server", "--definitions", f"{folder}/defs.xml"],
                       open(f"{folder}/server.err", "w"))
        children.append(server)
        session = server.await_line("conference-server listening").split()[4]

        def client(name, user, shown):
            home = f"{folder}/{name}"
            os.makedirs(home)
            with open(f"{home}/settings.xml", "w") as settings:
                settings.write(f"<settings><Username>{user}</Username></settings>")
            child = Child([f"{build}/shared_app_elements/test_client", "--home", home, "--definitions",
                           f"{folder}/defs.xml"] + shown, open(f"{folder}/{name}.err", "w"), env)
            children.append(child)
            return child

        a = client("A", "UserA", ["--display", "1280x800"] if options.virtual else ["--share-display", display])
        b = client("B", "UserB", [])
        a.await_line("ready")
        b.await_line("ready")
        # what a client sets up beside its start is done before a user asks
        time.sleep(0.5)
        a.send("create")
        a.await_line("status 212")
        start = len(b.lines)
        b.send("join " + session)
        b.await_line("status 212", start)
        a.send("show")
        # the first pictures and what follows them are through by then
        time.sleep(4)
        pids = {"A": a.process.pid, "B": b.process.pid, "Xvfb": xvfb.pid}
        before = {name: switches(pid) for name, pid in pids.items()}
        time.sleep(options.seconds)
        after = {name: switches(pid) for name, pid in pids.items()}
        print(f"{'virtual display' if options.virtual else 'shared Xvfb'}, {options.seconds:g} s, "
              f"load average {os.getloadavg()[0]:.1f}")
        for name, pid in pids.items():
            rates = {tid: (n - before[name].get(tid, 0)) / options.seconds for tid, n in after[name].items()}
            print(f"{name}: {sum(rates.values()):.1f} wake-ups a second")
            places = waits(pid) if name != "Xvfb" else {}
            for tid, rate in sorted(rates.items(), key=lambda item: -item[1]):
                if rate >= 2:
                    print(f"    {rate:6.1f}  thread {tid}  {places.get(tid, '')}")
    finally:
        for child in children[1:]:
            try:
                child.send("quit")
            except OSError:
                pass
        for child in reversed(children):
            child.end()
        if xvfb:
            xvfb.terminate()
            xvfb.wait(5)
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

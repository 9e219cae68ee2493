"""What the packaging tests share: their command line, running programs with
a deadline, a free loopback port, and skipping when a tool is missing."""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import unittest

SKIP = 77


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    known, rest = parser.parse_known_args()
    return known, rest


def need(*tools):
    """Exits with the skip status when a tool is not installed."""
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        print("SKIP: not installed (scripts/setup installs them): " + " ".join(missing))
        sys.exit(SKIP)


def run(command, timeout=60, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    return subprocess.run(command, timeout=timeout, text=True, **kwargs)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main(options_holder):
    known, rest = arguments()
    options_holder.update(vars(known))
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)


def help_options(binary):
    """Long and short option names of `vistrel --help`, as it prints them now."""
    out = run([binary, "--help"], env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
    names = set()
    for line in out.splitlines():
        stripped = line.strip()
        if not stripped.startswith("-"):
            continue
        flags = stripped.split("  ")[0]
        for part in flags.split(","):
            name = part.strip().split(" ")[0]
            if name.startswith("-"):
                names.add(name)
    return names

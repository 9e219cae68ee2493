"""The image with a real container runtime: scripts/image builds it with
podman around the package of this build tree, and the agent in it, given the
host's root, the host's PID and network namespaces, is compared with the
agent run on the host in the same seconds. Also: the info line in a
container without --host-root, a bad --host-root, and a container outside
the host's PID namespace.

The image is built once for each binary, Containerfile and scripts/image,
and kept in podman's store under a tag made from their hash, so that a test
run after the first one takes seconds; older tags of the test are removed."""

import glob
import hashlib
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packagingtest  # noqa: E402

OPTIONS = {}
REPOSITORY = "localhost/vistrel-test"
SAMPLES = 3


def podman_command():
    """podman with what this machine needs: runc where crun refuses hybrid
    control groups, cgroupfs where no systemd manages them."""
    command = ["podman"]
    if packagingtest.shutil.which("runc"):
        command += ["--runtime", "runc"]
    if not os.path.isdir("/run/systemd/system"):
        command += ["--cgroup-manager", "cgroupfs"]
    return command


def ulimits():
    """Within the session's own hard limits: podman's defaults are above them
    here and cannot be raised. The container's processes count against the
    user's, so few of them."""
    options = []
    for name, limit, most in (("nofile", resource.RLIMIT_NOFILE, 1048576),
                              ("nproc", resource.RLIMIT_NPROC, 4096)):
        hard = resource.getrlimit(limit)[1]
        if hard == resource.RLIM_INFINITY or hard > most:
            hard = most
        options += ["--ulimit", "%s=%d:%d" % (name, hard, hard)]
    return options


def sanitized(build):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        return any(line.strip() == "VISTREL_SANITIZE:BOOL=ON" for line in cache)


def image_key(binary, source):
    digest = hashlib.sha256()
    for path in (binary, os.path.join(source, "packaging/container/Containerfile"),
                 os.path.join(source, "scripts/image")):
        with open(path, "rb") as file:
            digest.update(file.read())
    return digest.hexdigest()[:16]


def agent_lines(stderr):
    """Standard error without podman's own complaints (its healthcheck timers
    want a systemd that does not run here)."""
    return "".join(line for line in stderr.splitlines(keepends=True)
                   if not (line.startswith('time="') and " level=" in line))


def runtime_refused(stderr):
    """The runtime itself could not start a container (no namespaces, no
    control groups it can use): the machine's, not the image's."""
    return any(sign in stderr for sign in ("OCI runtime", "runc create failed", "crun: "))


def last_line(stderr):
    return (agent_lines(stderr).strip().splitlines() or [stderr.strip()])[-1]


def messages(output):
    return [json.loads(line) for line in output.splitlines() if line.startswith("{")]


class Container(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if sanitized(OPTIONS["build"]):
            print("SKIP: a sanitized build: its binary needs the sanitizers' runtime, which the "
                  "image has not; the normal build's run tests the image")
            sys.exit(packagingtest.SKIP)
        packagingtest.need("podman", "cpack", "dpkg-deb")
        cls.podman = podman_command()
        info = packagingtest.run(cls.podman + ["info"], timeout=60)
        if info.returncode != 0:
            print("SKIP: podman cannot run here: " + (info.stderr.strip().splitlines() or [""])[-1])
            sys.exit(packagingtest.SKIP)
        cls.image = "%s:%s" % (REPOSITORY, image_key(OPTIONS["binary"], OPTIONS["source"]))
        if packagingtest.run(cls.podman + ["image", "exists", cls.image]).returncode != 0:
            cls.build_image()
        probe = packagingtest.run(cls.podman + ["run", "--rm", "--health-interval", "disable"]
                                  + ulimits() + ["--entrypoint", "/bin/true", cls.image], timeout=120)
        if probe.returncode != 0 and runtime_refused(probe.stderr):
            print("SKIP: podman cannot start a container here: "
                  + last_line(probe.stderr))
            sys.exit(packagingtest.SKIP)

    @classmethod
    def build_image(cls):
        with tempfile.TemporaryDirectory() as work:
            result = packagingtest.run(
                ["cpack", "--config", os.path.join(OPTIONS["build"], "CPackConfig.cmake"),
                 "-G", "DEB", "-B", work], timeout=240, cwd=OPTIONS["build"])
            assert result.returncode == 0, result.stdout + result.stderr
            (deb,) = glob.glob(os.path.join(work, "vistrel_*.deb"))
            result = packagingtest.run(
                [os.path.join(OPTIONS["source"], "scripts/image"), "--deb", deb, "--tag", cls.image],
                timeout=1500)
            if result.returncode != 0 and "debootstrap" in result.stderr and \
                    "cannot be pulled" in result.stderr and "E: " in result.stderr:
                print("SKIP: no base image, and Debian's archive is out of reach: "
                      + result.stderr.strip().splitlines()[-1])
                sys.exit(packagingtest.SKIP)
            if result.returncode != 0 and runtime_refused(result.stderr):
                print("SKIP: podman cannot start a container here, so cannot build the image: "
                      + last_line(result.stderr))
                sys.exit(packagingtest.SKIP)
            assert result.returncode == 0, result.stderr[-4000:]
        # Older images of this test are of binaries that are gone.
        listed = packagingtest.run(cls.podman + ["images", "--format", "{{.Repository}}:{{.Tag}}",
                                                 "--filter", "reference=" + REPOSITORY])
        for old in listed.stdout.split():
            if old != cls.image:
                packagingtest.run(cls.podman + ["rmi", "-f", old])

    def container(self, *options, arguments=(), timeout=60):
        """A container of the image, removed when it ends. The health check is
        run by hand only: podman times it with systemd, which does not run here."""
        return packagingtest.run(self.podman + ["run", "--rm", "--health-interval", "disable"]
                                 + ulimits() + list(options) + [self.image] + list(arguments),
                                 timeout=timeout)

    def host_and_container(self):
        """Both agents' JSON messages, taken in the same seconds."""
        arguments = ["--console", "--json", "--no-ws", "-n", str(SAMPLES)]
        host = subprocess.Popen([OPTIONS["binary"]] + arguments, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        try:
            inside = self.container("--pid=host", "--network=host", "-v", "/:/host:ro,rslave",
                                    arguments=["--host-root", "/host"] + arguments)
        finally:
            out, err = host.communicate(timeout=60)
        self.assertEqual(host.returncode, 0, err)
        self.assertEqual(inside.returncode, 0, inside.stderr)
        return messages(out), messages(inside.stdout), agent_lines(inside.stderr)

    def test_sees_what_the_host_sees(self):
        host, inside, log = self.host_and_container()
        self.assertEqual(len(host), SAMPLES + 1)
        self.assertEqual(len(inside), SAMPLES + 1)
        for key in ("host", "os", "kernel", "arch", "cpu_model", "logical_cores",
                    "memory_total_bytes"):
            self.assertEqual(inside[0][key], host[0][key], key)
        self.assertEqual([g["name"] for g in inside[0]["gpus"]],
                         [g["name"] for g in host[0]["gpus"]])
        self.assertNotIn("WARNING", log)

        mine, theirs = host[-1], inside[-1]
        volumes = {v["mount"]: v for v in mine["disks"]["volumes"]}
        seen = {v["mount"]: v for v in theirs["disks"]["volumes"]}
        self.assertEqual(sorted(seen), sorted(volumes))
        for mount, volume in volumes.items():
            self.assertEqual(seen[mount]["device"], volume["device"], mount)
            self.assertEqual(seen[mount]["fs"], volume["fs"], mount)
            self.assertEqual(seen[mount]["total_bytes"], volume["total_bytes"], mount)
            # Both read in the same second; the host writes meanwhile.
            self.assertAlmostEqual(seen[mount]["used_bytes"], volume["used_bytes"],
                                   delta=max(volume["total_bytes"] // 100, 1 << 26), msg=mount)
        self.assertEqual([d["name"] for d in theirs["disks"]["devices"]],
                         [d["name"] for d in mine["disks"]["devices"]])
        self.assertEqual(sorted(n["name"] for n in theirs["network"]),
                         sorted(n["name"] for n in mine["network"]))
        self.assertEqual(len(theirs["cpu"]["cores"]), len(mine["cpu"]["cores"]))
        self.assertLessEqual(abs(theirs["system"]["uptime_s"] - mine["system"]["uptime_s"]), 5)
        # The container's runtime (conmon, runc) comes and goes beside the two agents.
        self.assertLessEqual(abs(theirs["system"]["processes"] - mine["system"]["processes"]), 10)
        self.assertEqual(theirs["memory"]["total_bytes"], mine["memory"]["total_bytes"])

    def test_health_check_asks_metrics(self):
        # The check asks port 50557: in a network namespace of the container's
        # own, it is the container's loopback, whatever this machine runs.
        name = "vistrel-test-%d-%d" % (os.getpid(), packagingtest.free_port())
        started = packagingtest.run(
            self.podman + ["run", "-d", "--name", name, "--health-interval", "disable"]
            + ulimits() + ["--pid=host", "-v", "/:/host:ro,rslave", self.image])
        self.assertEqual(started.returncode, 0, started.stderr)
        self.addCleanup(packagingtest.run, self.podman + ["rm", "-f", "-t", "0", name])
        deadline = time.monotonic() + 30
        while True:
            check = packagingtest.run(self.podman + ["healthcheck", "run", name])
            if check.returncode == 0 or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        logs = agent_lines(packagingtest.run(self.podman + ["logs", name]).stderr)
        self.assertIn("INFO: Telmora Vistrel ", logs)
        # Given the host's PID namespace, nothing to warn of.
        self.assertNotIn("WARNING", logs)

    def test_without_host_root_says_it_sees_the_container(self):
        result = self.container(arguments=["--console", "--json", "--no-ws", "-n", "1"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("INFO: In a container: the readings are the container's. To watch the host,"
                      " mount its / read-only (-v /:/host:ro,rslave) and start with --host-root "
                      "/host", agent_lines(result.stderr))
        # Its own process and nothing of the host's.
        sample = messages(result.stdout)[-1]
        self.assertLessEqual(sample["system"]["processes"], 3)

    def test_bad_host_root_ends_the_start(self):
        with tempfile.TemporaryDirectory() as empty:
            for options, path, reason in (
                    ((), "/nowhere", "no such directory"),
                    ((), "/etc/hostname", "not a directory"),
                    (("-v", empty + ":/host:ro"), "/host",
                     "no /proc below it (mount the host's / with its submounts, as "
                     "-v /:/host:ro,rslave does)")):
                result = self.container(*options, arguments=["--host-root", path])
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(agent_lines(result.stderr),
                                 "vistrel: --host-root %s: %s\n" % (path, reason))

    def test_outside_the_hosts_pid_namespace(self):
        # The host's /proc still shows the host: one warning, the readings the host's.
        result = self.container("-v", "/:/host:ro,rslave",
                                arguments=["--host-root", "/host", "--console", "--json",
                                           "--no-ws", "-n", "1"])
        self.assertEqual(result.returncode, 0, result.stderr)
        warnings = [line for line in agent_lines(result.stderr).splitlines() if "WARNING" in line]
        self.assertEqual(len(warnings), 1, result.stderr)
        self.assertIn("Not in the host's PID namespace (run the container with --pid=host",
                      warnings[0])
        host = messages(packagingtest.run(
            [OPTIONS["binary"], "--console", "--json", "--no-ws", "-n", "1"]).stdout)
        inside = messages(result.stdout)
        self.assertEqual(inside[0]["host"], host[0]["host"])
        self.assertLessEqual(abs(inside[-1]["system"]["processes"]
                                 - host[-1]["system"]["processes"]), 10)
        # The host's links, and podman's bridge for this container's own network
        # while it runs.
        self.assertLessEqual({n["name"] for n in host[-1]["network"]},
                             {n["name"] for n in inside[-1]["network"]})


if __name__ == "__main__":
    packagingtest.main(OPTIONS)

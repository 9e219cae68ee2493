"""The image with a real container runtime, in a podman store of the test's
own (podmanstore.py), removed at the end with all it holds. The README's
commands are run as written: scripts/image, then its podman run, in a
network namespace of the test's own so that the default port is nobody
else's. An image of this build tree's agent is then run beside the agent on
the host: given the host's root, the host's PID and network namespaces, it
reports the host; without --host-root it says what is the container's; its
health check follows the agent and gives up on a hung one; a stop ends it
with SIGTERM."""

import glob
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import unittest

try:
    import yaml
except ImportError:  # python3-yaml: scripts/setup installs it
    yaml = None

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packagingtest  # noqa: E402
import podmanstore  # noqa: E402

OPTIONS = {}
IMAGE = "localhost/vistrel-test:build"
SAMPLES = 3
STORE = None


def sanitized(build):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        return any(line.strip() == "VISTREL_SANITIZE:BOOL=ON" for line in cache)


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


def podman(*arguments, timeout=60):
    return packagingtest.run(["podman"] + list(arguments), timeout=timeout)


def wait_until(condition, seconds=60):
    """condition() until it is true or the time is up; its last value. What
    it asks (podman's state, a health check, an answer) sends no event to
    wait on, so it is asked again every fifth of a second."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.2)


class HostProcesses:
    """Bounds on how many processes the host has at any instant between two
    readings: those alive at both (the same PID and start time) were alive
    throughout; none can be alive then that was neither alive at the first
    reading nor forked since. Process churn moves neither bound wrong."""

    def __init__(self):
        self.forks = self.forked()
        self.first = self.alive()

    def close(self):
        forks = self.forked()
        last = self.alive()
        self.lowest = len(self.first & last)
        self.highest = len(self.first) + forks - self.forks

    @staticmethod
    def forked():
        with open("/proc/stat", encoding="ascii") as stat:
            return int(next(line for line in stat if line.startswith("processes ")).split()[1])

    @staticmethod
    def alive():
        found = set()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry, encoding="utf-8", errors="replace") as stat:
                    found.add((entry, stat.read().rpartition(")")[2].split()[19]))
            except OSError:
                pass  # ended meanwhile
        return found


def links():
    """The host's links with a device behind them, now. Virtual ones come,
    go and change state with other containers (podman's bridge and its veth
    pairs), so the agents are compared on these, and on those of them there
    both before and after their samples."""
    return {name for name in os.listdir("/sys/class/net")
            if os.path.exists(os.path.join("/sys/class/net", name, "device"))}


def uptime():
    with open("/proc/uptime", encoding="ascii") as file:
        return float(file.read().split()[0])


def setUpModule():
    global STORE
    if sanitized(OPTIONS["build"]):
        print("SKIP: a sanitized build: its binary needs the sanitizers' runtime, which the "
              "image has not; the normal build's run tests the image")
        sys.exit(packagingtest.SKIP)
    packagingtest.need("podman", "cpack", "dpkg-deb")
    STORE = podmanstore.PodmanStore()
    os.environ.update(STORE.variables)
    info = podman("info")
    if info.returncode != 0:
        STORE.remove()
        print("SKIP: podman cannot run here: " + (info.stderr.strip().splitlines() or [""])[-1])
        sys.exit(packagingtest.SKIP)


def tearDownModule():
    STORE.remove()


def skip_where_no_image(result):
    """Ends the test run with the skip status where the machine, not the
    image, kept scripts/image from building it."""
    if result.returncode != 0 and "debootstrap" in result.stderr and \
            "cannot be pulled" in result.stderr and "E: " in result.stderr:
        print("SKIP: no base image, and Debian's archive is out of reach: "
              + result.stderr.strip().splitlines()[-1])
        tearDownModule()
        sys.exit(packagingtest.SKIP)
    if result.returncode != 0 and runtime_refused(result.stderr):
        print("SKIP: podman cannot start a container here, so cannot build the image: "
              + last_line(result.stderr))
        tearDownModule()
        sys.exit(packagingtest.SKIP)


class NetworkNamespace:
    """A network namespace of the test's own, with its loopback up: there
    --network=host is this namespace, and the agent's default port is free."""

    def __init__(self):
        missing = [tool for tool in ("unshare", "nsenter", "ip")
                   if packagingtest.shutil.which(tool) is None]
        if missing:
            raise unittest.SkipTest("not installed (scripts/setup installs them): "
                                    + " ".join(missing))
        self.holder = subprocess.Popen(["unshare", "--net", "sleep", "infinity"])
        self.path = "/proc/%d/ns/net" % self.holder.pid
        # unshare has made the namespace once sleep runs in it.
        made = wait_until(lambda: self.holder.poll() is None and os.path.exists(self.path)
                          and os.readlink(self.path) != os.readlink("/proc/self/ns/net"), 30)
        if not made:
            self.close()
            raise unittest.SkipTest("no network namespace of the test's own can be made here")
        up = self.run(["ip", "link", "set", "lo", "up"])
        assert up.returncode == 0, up.stderr

    def run(self, command, timeout=60):
        return packagingtest.run(["nsenter", "--net=" + self.path] + command, timeout=timeout)

    def get(self, url):
        """The status and body of url, asked from inside; status 0 when no answer."""
        result = self.run([sys.executable, "-c", (
            "import sys, urllib.request, urllib.error\n"
            "try:\n"
            "    with urllib.request.urlopen(sys.argv[1], timeout=10) as r:\n"
            "        print(r.status); sys.stdout.write(r.read().decode())\n"
            "except urllib.error.HTTPError as e:\n"
            "    print(e.code)\n"
            "except OSError:\n"
            "    print(0)\n"), url])
        status, _, body = result.stdout.partition("\n")
        return int(status or 0), body

    def close(self):
        self.holder.kill()
        self.holder.wait()


class Readme(unittest.TestCase):
    def test_builds_and_runs_as_written(self):
        with open(os.path.join(OPTIONS["source"], "README.md"), encoding="utf-8") as file:
            readme = file.read()
        section = readme[readme.index("## In a container"):]
        section = section[:section.index("\n## ", 1)]
        block = section[section.index("```sh\n") + 6:]
        block = block[:block.index("```")]
        commands = [line.split("#")[0].strip() for line in block.splitlines() if line.strip()]
        self.assertEqual(len(commands), 2, block)
        build, run = commands

        # The agent's own build, at the machine's share of cores.
        environment = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL="4")
        result = packagingtest.run(shlex.split(build), cwd=OPTIONS["source"], timeout=1500,
                                   env=environment)
        skip_where_no_image(result)
        self.assertEqual(result.returncode, 0, result.stderr[-4000:])
        tag = result.stdout.strip().splitlines()[-1]
        self.assertRegex(tag, r"^localhost/vistrel:[A-Za-z0-9_][A-Za-z0-9_.-]{0,127}$")
        ids = [podman("image", "inspect", "--format", "{{.Id}}", name).stdout.strip()
               for name in (tag, "localhost/vistrel:latest")]
        self.assertEqual(ids[0], ids[1])
        # What the DaemonSet names is what scripts/image tags.
        with open(os.path.join(OPTIONS["source"], "packaging/kubernetes/vistrel-daemonset.yaml"),
                  encoding="utf-8") as file:
            self.assertEqual(re.findall(r"^\s+image: (\S+)$", file.read(), re.M), [tag, tag])
        # What it holds: far less than the Debian base it was made from.
        size = int(podman("image", "inspect", "--format", "{{.Size}}", tag).stdout)
        self.assertLessEqual(size, 80 * 1000 * 1000)

        words = shlex.split(run)
        name = words[words.index("--name") + 1]
        network = NetworkNamespace()
        self.addCleanup(network.close)
        self.addCleanup(podman, "rm", "--force", "--time", "0", name)
        started = network.run(words, timeout=120)
        if started.returncode != 0 and runtime_refused(started.stderr):
            self.skipTest("podman cannot start a container here: " + last_line(started.stderr))
        self.assertEqual(started.returncode, 0, started.stderr)
        answers = []
        wait_until(lambda: answers.append(network.get("http://127.0.0.1:50557/metrics"))
                   or answers[-1][0] != 0)
        status, body = answers[-1]
        self.assertEqual(status, 200, podman("logs", name).stderr)
        hello = messages(packagingtest.run(
            [OPTIONS["binary"], "--console", "--json", "--no-ws", "-n", "1"]).stdout)[0]
        self.assertIn('host="%s"' % hello["host"], body)
        logs = agent_lines(podman("logs", name).stderr)
        self.assertIn("INFO: Telmora Vistrel ", logs)
        self.assertNotIn("WARNING", logs)
        # Its health check, as the runtime runs it: in the network namespace
        # podman is in, which --network=host gives the container.
        check = network.run(["podman", "healthcheck", "run", name], timeout=120)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


class Container(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as work:
            result = packagingtest.run(
                ["cpack", "--config", os.path.join(OPTIONS["build"], "CPackConfig.cmake"),
                 "-G", "DEB", "-B", work], timeout=240, cwd=OPTIONS["build"])
            assert result.returncode == 0, result.stdout + result.stderr
            (deb,) = glob.glob(os.path.join(work, "vistrel_*.deb"))
            result = packagingtest.run(
                [os.path.join(OPTIONS["source"], "scripts/image"), "--deb", deb, "--tag", IMAGE],
                timeout=1500)
            skip_where_no_image(result)
            assert result.returncode == 0, result.stderr[-4000:]
        probe = podman("run", "--rm", "--health-interval", "disable", "--entrypoint",
                       "/usr/bin/vistrel", IMAGE, "--version", timeout=120)
        if probe.returncode != 0 and runtime_refused(probe.stderr):
            print("SKIP: podman cannot start a container here: " + last_line(probe.stderr))
            tearDownModule()
            sys.exit(packagingtest.SKIP)
        assert probe.returncode == 0, probe.stderr

    def container(self, *options, arguments=(), timeout=60):
        """A container of the image, removed when it ends. The health check is
        run by hand only: podman times it with systemd, which does not run here."""
        return podman("run", "--rm", "--health-interval", "disable", *options, IMAGE, *arguments,
                      timeout=timeout)

    def started(self, *options, arguments=()):
        """A container of the image running in the background, removed at the
        end of the test; its name."""
        name = "vistrel-test-%d-%d" % (os.getpid(), packagingtest.free_port())
        result = podman("run", "-d", "--name", name, "--health-interval", "disable", *options,
                        IMAGE, *arguments)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.addCleanup(podman, "rm", "--force", "--time", "0", name)
        return name

    def agent_pid(self, name):
        """The agent's PID on the host: the child of the image's init."""
        init = podman("inspect", "--format", "{{.State.Pid}}", name).stdout.strip()
        with open("/proc/%s/task/%s/children" % (init, init), encoding="ascii") as children:
            (pid,) = children.read().split()
        return int(pid)

    def healthy(self, name):
        return podman("healthcheck", "run", name, timeout=120).returncode == 0

    def test_sees_what_the_host_sees(self):
        arguments = ["--console", "--json", "--no-ws", "-n", str(SAMPLES)]
        processes = HostProcesses()
        booted, linked = uptime(), links()
        host = subprocess.Popen([OPTIONS["binary"]] + arguments, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        try:
            inside = self.container("--pid=host", "--network=host", "-v", "/:/host:ro,rslave",
                                    arguments=["--host-root", "/host"] + arguments)
        finally:
            out, err = host.communicate(timeout=60)
        processes.close()
        ended, lasting = uptime(), linked & links()
        self.assertEqual(host.returncode, 0, err)
        self.assertEqual(inside.returncode, 0, inside.stderr)
        host, log, inside = messages(out), agent_lines(inside.stderr), messages(inside.stdout)
        self.assertEqual(len(host), SAMPLES + 1)
        self.assertEqual(len(inside), SAMPLES + 1)
        for key in ("host", "os", "kernel", "arch", "cpu_model", "logical_cores",
                    "memory_total_bytes"):
            self.assertEqual(inside[0][key], host[0][key], key)
        self.assertEqual([g["name"] for g in inside[0]["gpus"]],
                         [g["name"] for g in host[0]["gpus"]])
        self.assertNotIn("WARNING", log)
        # tini, under the agent, says nothing either.
        self.assertNotIn("tini", log)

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
        shown = sorted(n["name"] for n in mine["network"] if n["name"] in lasting)
        self.assertTrue(shown, lasting)
        self.assertEqual(sorted(n["name"] for n in theirs["network"] if n["name"] in lasting),
                         shown)
        self.assertEqual(len(theirs["cpu"]["cores"]), len(mine["cpu"]["cores"]))
        self.assertGreaterEqual(theirs["system"]["uptime_s"], int(booted))
        self.assertLessEqual(theirs["system"]["uptime_s"], ended + 1)
        self.assertGreaterEqual(theirs["system"]["processes"], processes.lowest)
        self.assertLessEqual(theirs["system"]["processes"], processes.highest)
        self.assertEqual(theirs["memory"]["total_bytes"], mine["memory"]["total_bytes"])

    def test_host_root_shows_the_host_outside_its_pid_namespace(self):
        # The same container with and without the host's root, in PID, UTS
        # and network namespaces of its own: the host's /proc shows the host.
        linked = links()
        host = messages(packagingtest.run(
            [OPTIONS["binary"], "--console", "--json", "--no-ws", "-n", "1"]).stdout)
        arguments = ["--console", "--json", "--no-ws", "-n", "1"]
        processes = HostProcesses()
        given = self.container("-v", "/:/host:ro,rslave",
                               arguments=["--host-root", "/host"] + arguments)
        processes.close()
        lasting = linked & links()
        alone = self.container(arguments=arguments)
        self.assertEqual(given.returncode, 0, given.stderr)
        self.assertEqual(alone.returncode, 0, alone.stderr)
        warnings = [line for line in agent_lines(given.stderr).splitlines() if "WARNING" in line]
        self.assertEqual(len(warnings), 1, given.stderr)
        self.assertIn("Not in the host's PID namespace (run the container with --pid=host",
                      warnings[0])
        given, alone = messages(given.stdout), messages(alone.stdout)

        self.assertEqual(given[0]["host"], host[0]["host"])
        self.assertNotEqual(alone[0]["host"], host[0]["host"])
        self.assertGreaterEqual(given[-1]["system"]["processes"], processes.lowest)
        self.assertLessEqual(given[-1]["system"]["processes"], processes.highest)
        # Its own process, tini and nothing of the host's.
        self.assertLessEqual(alone[-1]["system"]["processes"], 3)
        self.assertLess(alone[-1]["system"]["processes"], processes.lowest)
        # The host's links, and podman's bridge for this container's own network
        # while it runs; alone, the container's own.
        shown = {n["name"] for n in host[-1]["network"]} & lasting
        self.assertTrue(shown, lasting)
        self.assertLessEqual(shown, {n["name"] for n in given[-1]["network"]})
        self.assertNotEqual({n["name"] for n in alone[-1]["network"]},
                            {n["name"] for n in given[-1]["network"]})

    def test_without_host_root_says_what_is_the_containers(self):
        result = self.container("--memory=64m", "--cpuset-cpus=0-1",
                                arguments=["--console", "--json", "--no-ws", "-n", "1"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(
            "INFO: In a container: processes, network links, volumes and the host name are "
            "those of the container's namespaces; CPU, memory, load, uptime, disks, sensors and "
            "GPUs are the whole host's, whatever limits the container has. To watch the host, "
            "mount its / read-only (-v /:/host:ro,rslave) and start with --host-root /host",
            agent_lines(result.stderr))
        host = messages(packagingtest.run(
            [OPTIONS["binary"], "--console", "--json", "--no-ws", "-n", "1"]).stdout)
        inside = messages(result.stdout)
        # What the line says: the host's, not the 64 MiB and two cores given.
        self.assertEqual(inside[0]["memory_total_bytes"], host[0]["memory_total_bytes"])
        self.assertEqual(inside[0]["logical_cores"], host[0]["logical_cores"])
        self.assertLessEqual(inside[-1]["system"]["processes"], 3)
        self.assertNotEqual(inside[0]["host"], host[0]["host"])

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

    def test_stop_ends_the_agent_with_sigterm(self):
        # Without --pid=host the image's init is PID 1, the agent its child.
        name = self.started("-v", "/:/host:ro,rslave")
        self.assertTrue(wait_until(lambda: self.healthy(name)))
        stopped = podman("stop", "--time", "60", name, timeout=120)
        self.assertEqual(stopped.returncode, 0, stopped.stderr)
        # 128 + SIGTERM, passed on by the init; 137 would be the runtime's SIGKILL.
        code = podman("inspect", "--format", "{{.State.ExitCode}}", name).stdout.strip()
        self.assertEqual(code, str(128 + signal.SIGTERM), agent_lines(stopped.stderr))

    def test_health_check_follows_the_agent_and_gives_up_on_a_hung_one(self):
        with tempfile.TemporaryDirectory() as work:
            token = os.path.join(work, "token")
            with open(token, "w", encoding="ascii") as file:
                file.write(" s3cret-Token \n")
            os.chmod(token, 0o600)
            os.chown(token, 10001, 10001)
            port = packagingtest.free_port()
            name = self.started("-v", "/:/host:ro,rslave", "-v", token + ":/run/token:ro",
                                arguments=["--host-root", "/host", "-p", str(port),
                                           "--token-file=/run/token"])
            self.assertTrue(wait_until(lambda: self.healthy(name)),
                            agent_lines(podman("logs", name).stderr))
            # The token is asked of every client: the check sent it.
            ask = podman("exec", name, "bash", "-c",
                         "exec 3<>/dev/tcp/127.0.0.1/%d && printf 'GET /metrics HTTP/1.0\\r\\n"
                         "\\r\\n' >&3 && read -r line <&3 && echo \"$line\"" % port)
            self.assertIn(" 401 ", ask.stdout)

            agent = self.agent_pid(name)
            os.kill(agent, signal.SIGSTOP)
            try:
                # The kernel still takes the connection; only the answer fails.
                self.assertFalse(self.healthy(name))
            finally:
                os.kill(agent, signal.SIGCONT)
            self.assertTrue(wait_until(lambda: self.healthy(name)))

    def test_health_check_reads_the_port_and_address_as_the_agent_does(self):
        # Every way the agent takes them, at an address and port other than
        # the defaults that the check would otherwise ask.
        port = packagingtest.free_port()
        for spelling in (["--port", str(port), "--bind", "127.0.0.2"],
                         ["--port=%d" % port, "--bind=127.0.0.2"],
                         ["-p%d" % port, "-b127.0.0.2"],
                         ["-p=%d" % port, "-b=127.0.0.2"],
                         ["-cp%d" % port, "-b", "127.0.0.2"]):
            with self.subTest(spelling=" ".join(spelling)):
                name = self.started(arguments=spelling)
                self.assertTrue(wait_until(lambda: self.healthy(name), 30),
                                agent_lines(podman("logs", name).stderr))
                podman("rm", "--force", "--time", "0", name)

    def test_daemonsets_token_reaches_the_agent(self):
        # The DaemonSet's token as the kubelet gives it: the Secret's file is
        # root's, readable by the pod's group; its init container copies it
        # into memory of the agent's own, where the agent takes it.
        if yaml is None:
            self.skipTest("python3-yaml is not installed (scripts/setup installs it)")
        with open(os.path.join(OPTIONS["source"], "packaging/kubernetes/vistrel-daemonset.yaml"),
                  encoding="utf-8") as file:
            (daemonset,) = [d for d in yaml.safe_load_all(file) if d and d["kind"] == "DaemonSet"]
        pod = daemonset["spec"]["template"]["spec"]
        (init,), (agent,) = pod["initContainers"], pod["containers"]
        mounts = {m["name"]: m["mountPath"] for m in init["volumeMounts"]}
        (secret,) = [v["name"] for v in pod["volumes"] if "secret" in v]
        (memory,) = [v["name"] for v in pod["volumes"] if "emptyDir" in v]
        with tempfile.TemporaryDirectory() as work:
            given = os.path.join(work, "secret")
            shared = os.path.join(work, "memory")
            os.mkdir(given)
            os.mkdir(shared)
            with open(os.path.join(given, "token"), "w", encoding="ascii") as file:
                file.write("from-the-secret")
            os.chown(os.path.join(given, "token"), 0, pod["securityContext"]["fsGroup"])
            (mode,) = [v["secret"]["defaultMode"] for v in pod["volumes"] if "secret" in v]
            os.chmod(os.path.join(given, "token"), mode)
            # An emptyDir: the fsGroup's, group-writable and set-group-ID.
            os.chown(shared, 0, pod["securityContext"]["fsGroup"])
            os.chmod(shared, 0o2777)
            user = "%d:%d" % (pod["securityContext"]["runAsUser"],
                              pod["securityContext"]["runAsGroup"])
            copied = self.container(
                "--user", user, "--read-only", "-v", "%s:%s:ro" % (given, mounts[secret]),
                "-v", "%s:%s" % (shared, mounts[memory]), "--entrypoint", init["command"][0],
                arguments=init["command"][1:])
            self.assertEqual(copied.returncode, 0, copied.stderr)
            name = self.started("--user", user, "--read-only", "-v", "/:/host:ro,rslave",
                                "-v", "%s:%s:ro" % (shared, mounts[memory]),
                                "--pid=host", arguments=agent["args"])
            self.assertTrue(wait_until(lambda: self.healthy(name)),
                            agent_lines(podman("logs", name).stderr))
            self.assertIn("INFO: Clients must present the token",
                          agent_lines(podman("logs", name).stderr))
            (probe,) = {tuple(agent[p]["exec"]["command"])
                        for p in ("readinessProbe", "livenessProbe")}
            self.assertEqual(podman("exec", name, *probe).returncode, 0)


if __name__ == "__main__":
    packagingtest.main(OPTIONS)

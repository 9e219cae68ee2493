"""The Debian package and `cmake --install`, checked with the real tools:
cpack builds the package from this build tree, dpkg-deb and lintian read it,
systemd-analyze checks its unit, and the binary it installs runs with the
exact command line of its unit, its paths moved into a temporary root."""

import glob
import gzip
import os
import re
import shlex
import shutil
import socket
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packagingtest  # noqa: E402

OPTIONS = {}
UNIT = "usr/lib/systemd/system/vistrel.service"
MAX_EXPOSURE = 1.5


def unit_settings(path):
    """The unit's settings; a key set twice keeps every value, in order."""
    settings = {}
    section = None
    with open(path, encoding="utf-8") as file:
        for line in file:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                section = line.strip("[]")
                continue
            key, _, value = line.partition("=")
            settings.setdefault((section, key), []).append(value)
    return settings


def expected_debian_version(app_version):
    """"9.0-0 beta" is 9.0.0~beta, revision 1; the tag sorts before the release."""
    match = re.fullmatch(r"([0-9][^ ]*?)(?: (.+))?", app_version)
    upstream = match.group(1).replace("-", ".")
    if match.group(2):
        upstream += "~" + match.group(2).lower()
    return upstream + "-1"


def read_text(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def owning_package(path):
    """The package that installed a library file, found under either name of a
    merged /usr (dpkg knows only the one the package used)."""
    real = os.path.realpath(path)
    candidates = [path, real]
    for name in (path, real):
        if name.startswith("/usr/"):
            candidates.append(name[len("/usr"):])
        else:
            candidates.append("/usr" + name)
    for candidate in candidates:
        result = packagingtest.run(["dpkg-query", "-S", candidate])
        if result.returncode == 0:
            return result.stdout.split(":")[0].split(",")[0].strip()
    raise AssertionError("no package holds " + path)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.temporary.cleanup)
        cls.work = cls.temporary.name
        output = os.path.join(cls.work, "package")
        result = packagingtest.run(
            ["cpack", "--config", os.path.join(OPTIONS["build"], "CPackConfig.cmake"),
             "-G", "DEB", "-B", output], timeout=240, cwd=OPTIONS["build"])
        assert result.returncode == 0, result.stdout + result.stderr
        (cls.deb,) = glob.glob(os.path.join(output, "vistrel_*.deb"))
        cls.root = os.path.join(cls.work, "root")
        result = packagingtest.run(["dpkg-deb", "-x", cls.deb, cls.root])
        assert result.returncode == 0, result.stderr
        cls.unit = unit_settings(os.path.join(cls.root, UNIT))

    def field(self, name):
        return packagingtest.run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_name_version_and_description(self):
        self.assertEqual(self.field("Package"), "vistrel")
        app_version = packagingtest.run([OPTIONS["binary"], "--version"]).stdout.strip()
        app_version = app_version[len("Telmora Vistrel "):]
        version = self.field("Version")
        self.assertEqual(version, expected_debian_version(app_version))
        self.assertEqual(os.path.basename(self.deb),
                         "vistrel_%s_%s.deb" % (version, self.field("Architecture")))
        # A pre-release sorts before its release, after the one before.
        release = re.sub(r"~[^-]*", "", version)
        for relation, other in (("lt", release), ("gt", "8.9-1")):
            result = packagingtest.run(["dpkg", "--compare-versions", version, relation, other])
            self.assertEqual(result.returncode, 0, "%s %s %s" % (version, relation, other))
        self.assertIn("WebSocket", self.field("Description"))
        self.assertEqual(self.field("Section"), "admin")

    def test_dependencies_come_from_the_binary(self):
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        # Every library the binary names is depended on, by the name of the
        # package that holds it here (libqt6core6 on one release,
        # libqt6core6t64 on the next).
        packagingtest.need("objdump", "ldd")
        binary = os.path.join(self.root, "usr/bin/vistrel")
        dynamic = packagingtest.run(["objdump", "-p", binary]).stdout
        needed = re.findall(r"(?m)^\s*NEEDED\s+(\S+)$", dynamic)
        for soname in ("libQt6Core.so.6", "libQt6Network.so.6", "libstdc++.so.6", "libc.so.6",
                       "libz.so.1"):
            self.assertIn(soname, needed)
        linked = packagingtest.run(["ldd", binary]).stdout
        resolved = dict(re.findall(r"(?m)^\s*(\S+) => (/\S+)", linked))
        for soname in needed:
            self.assertIn(soname, resolved)
            package = owning_package(resolved[soname])
            self.assertIn(package, depends, "%s (%s)" % (soname, resolved[soname]))
        # Only the tests use Qt's WebSockets and Test.
        self.assertFalse([d for d in depends if "websockets" in d or "test" in d], depends)

    def test_file_list(self):
        listing = packagingtest.run(["dpkg-deb", "-c", self.deb]).stdout
        files = sorted(line.split()[-1].lstrip(".") for line in listing.splitlines()
                       if not line.startswith("d"))
        self.assertEqual(files, [
            "/usr/bin/vistrel",
            "/" + UNIT,
            "/usr/share/doc/vistrel/changelog.Debian.gz",
            "/usr/share/doc/vistrel/copyright",
            "/usr/share/man/man1/vistrel.1.gz",
            "/usr/share/vistrel/grafana/vistrel-dashboard.json",
            "/usr/share/vistrel/grafana/vistrel-node-dashboard.json",
        ])
        self.assertTrue(os.access(os.path.join(self.root, "usr/bin/vistrel"), os.X_OK))
        # The manual page names the unit where the package puts it.
        with gzip.open(os.path.join(self.root, "usr/share/man/man1/vistrel.1.gz"), "rt",
                       encoding="utf-8") as page:
            self.assertIn("\n.I /%s\n" % UNIT, page.read())

    def test_maintainer_scripts(self):
        control = os.path.join(self.work, "control")
        packagingtest.run(["dpkg-deb", "-e", self.deb, control])
        scripts = {}
        for name in ("postinst", "prerm", "postrm"):
            path = os.path.join(control, name)
            self.assertTrue(os.access(path, os.X_OK), name)
            self.assertEqual(packagingtest.run(["sh", "-n", path]).returncode, 0, name)
            with open(path, encoding="utf-8") as file:
                scripts[name] = file.read()
        self.assertIn("deb-systemd-helper enable 'vistrel.service'", scripts["postinst"])
        self.assertRegex(scripts["postinst"], r'deb-systemd-invoke "\$action" .vistrel.service.')
        self.assertIn("deb-systemd-invoke stop 'vistrel.service'", scripts["prerm"])
        self.assertIn("deb-systemd-helper purge 'vistrel.service'", scripts["postrm"])
        # On removal systemd reloads once, to forget the unit; nothing masks
        # it (see test_install_remove_purge).
        postrm = scripts["postrm"]
        self.assertNotIn("deb-systemd-helper mask", postrm)
        self.assertEqual(postrm.count("daemon-reload"), 1)
        # The logs go on purge; the unit's log directory is the one removed.
        logs = self.unit[("Service", "LogsDirectory")][0]
        self.assertIn('rm -rf "${DPKG_ROOT:-}/var/log/%s" "${DPKG_ROOT:-}/var/log/private/%s"'
                      % (logs, logs), scripts["postrm"])
        # Into another root, nothing is started or stopped on this machine.
        for name, text in scripts.items():
            for line in text.splitlines():
                if "/run/systemd/system" in line:
                    self.assertIn('[ -z "${DPKG_ROOT:-}" ]', line, name)

    def dpkg(self, root, *arguments):
        # Into another root: the maintainer scripts run here with DPKG_ROOT
        # set, and the systemd helpers work on that root only.
        command = ["dpkg", "--root=" + root, "--log=/dev/null", "--force-script-chrootless",
                   "--force-depends"]
        if os.geteuid() != 0:
            command.append("--force-not-root")
        result = packagingtest.run(command + list(arguments), timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_install_remove_purge(self):
        packagingtest.need("deb-systemd-helper")
        root = os.path.join(self.work, "system")
        for directory in ("var/lib/dpkg/updates", "var/lib/dpkg/info", "var/log"):
            os.makedirs(os.path.join(root, directory))
        open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
        wants = os.path.join(root, "etc/systemd/system/multi-user.target.wants/vistrel.service")
        host_wants = "/etc/systemd/system/multi-user.target.wants/vistrel.service"
        host_had_it = os.path.lexists(host_wants)

        self.dpkg(root, "--install", self.deb)
        # Enabled on install.
        self.assertEqual(os.readlink(wants), "/" + UNIT)
        self.assertTrue(os.path.exists(os.path.join(root, "usr/bin/vistrel")))
        # What running leaves: the dynamic user's log, and a drop-in of the
        # administrator's.
        private_log = os.path.join(root, "var/log/private/vistrel")
        os.makedirs(private_log)
        open(os.path.join(private_log, "vistrel.log"), "w").close()
        os.symlink("private/vistrel", os.path.join(root, "var/log/vistrel"))
        drop_in = os.path.join(root, "etc/systemd/system/vistrel.service.d/override.conf")
        os.makedirs(os.path.dirname(drop_in))
        with open(drop_in, "w") as file:
            file.write("[Service]\n")

        self.dpkg(root, "--remove", "vistrel")
        self.assertFalse(os.path.exists(os.path.join(root, "usr/bin/vistrel")))
        # Not masked: no init script stays behind for a mask to hide, and
        # systemd holds a masked unit with a drop-in as changed on disk
        # however often it reloads, warning at every systemctl call on it.
        self.assertFalse(os.path.lexists(os.path.join(root, "etc/systemd/system/vistrel.service")))
        # The links stay until purge, so that installing again keeps the
        # administrator's choice; they lead nowhere meanwhile.
        self.assertEqual(os.readlink(wants), "/" + UNIT)
        self.assertTrue(os.path.exists(os.path.join(private_log, "vistrel.log")))

        self.dpkg(root, "--purge", "vistrel")
        left = sorted(os.path.relpath(os.path.join(d, f), root)
                      for d, directories, files in os.walk(root)
                      for f in files + [x for x in directories
                                        if os.path.islink(os.path.join(d, x))]
                      if not d.startswith(os.path.join(root, "var/lib/dpkg")))
        self.assertEqual(left, ["etc/systemd/system/vistrel.service.d/override.conf"])
        # This machine's own systemd was never touched.
        self.assertEqual(os.path.lexists(host_wants), host_had_it)

    def test_lintian_finds_no_error(self):
        packagingtest.need("lintian")
        result = packagingtest.run(["lintian", "--fail-on", "error", self.deb], timeout=240)
        print(result.stdout, end="")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout, r"(?m)^E: ")

    def test_unit_verifies(self):
        packagingtest.need("systemd-analyze")
        # verify wants the binary where ExecStart says: the unpacked one.
        copy = os.path.join(self.work, "verify", "vistrel.service")
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        with open(os.path.join(self.root, UNIT), encoding="utf-8") as file:
            text = file.read()
        with open(copy, "w", encoding="utf-8") as file:
            file.write(text.replace("ExecStart=/usr/bin/", "ExecStart=%s/usr/bin/" % self.root))
        env = dict(os.environ, MANPATH=os.path.join(self.root, "usr/share/man"))
        result = packagingtest.run(["systemd-analyze", "verify", copy], env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

    def test_unit_exposure(self):
        packagingtest.need("systemd-analyze")
        result = packagingtest.run(["systemd-analyze", "security", "--offline=true",
                                    "--root=" + self.root, os.path.join(self.root, UNIT)])
        match = re.search(r"Overall exposure level for vistrel.service: ([0-9.]+) (\w+)",
                          result.stdout)
        self.assertTrue(match, result.stdout + result.stderr)
        print("exposure:", match.group(1), match.group(2))
        self.assertLessEqual(float(match.group(1)), MAX_EXPOSURE)

    def test_unit_settings(self):
        service = {key: values for (section, key), values in self.unit.items()
                   if section == "Service"}
        self.assertEqual(service["DynamicUser"], ["yes"])
        self.assertEqual(service["CapabilityBoundingSet"], [""])
        self.assertEqual(service["NoNewPrivileges"], ["yes"])
        self.assertEqual(service["ProtectSystem"], ["strict"])
        # Bounded restarts, after a crash only: a bad command line (1) and a
        # port that cannot be opened (2) stay failed, so that the reason the
        # agent wrote is in the journal since the latest start, which is what
        # systemctl status shows.
        self.assertEqual(service["Restart"], ["on-failure"])
        self.assertEqual(sorted(" ".join(service["RestartPreventExitStatus"]).split()),
                         ["1", "2"])
        self.assertGreater(int(self.unit[("Unit", "StartLimitBurst")][0]), 0)
        self.assertGreater(int(self.unit[("Unit", "StartLimitIntervalSec")][0]), 0)
        self.assertIn("network-online.target", self.unit[("Unit", "After")][0])
        self.assertEqual(self.unit[("Install", "WantedBy")], ["multi-user.target"])
        # Settings that would change what the agent reports.
        for hiding in ("PrivateNetwork", "ProtectProc", "ProcSubset", "ProtectHome"):
            for value in service.get(hiding, []):
                self.assertIn(value, ("no", "default", "all", "read-only"), hiding)
        families = service["RestrictAddressFamilies"][0].split()
        self.assertEqual(sorted(families), ["AF_INET", "AF_INET6", "AF_NETLINK", "AF_UNIX"])

    def installed_command(self, extra):
        """The unit's ExecStart, every absolute path moved into the root."""
        command = shlex.split(self.unit[("Service", "ExecStart")][0])
        moved = [self.root + word if word.startswith("/") else word for word in command]
        return moved + extra

    def log_path(self):
        command = self.installed_command([])
        return command[command.index("--log-file") + 1]

    def test_installed_binary_runs_as_the_unit_runs_it(self):
        log = self.log_path()
        # No log directory, as after someone removed it: the agent makes it.
        shutil.rmtree(os.path.dirname(log), ignore_errors=True)
        port = packagingtest.free_port()
        result = packagingtest.run(self.installed_command(
            ["-b", "127.0.0.1", "-p", str(port), "-n", "3", "-i", "100"]))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout + result.stderr, "")
        with open(log, encoding="utf-8") as file:
            text = file.read()
        self.assertIn("INFO: Broadcasting on ws://127.0.0.1:%d" % port, text)
        self.assertIn("sampling every 100 ms", text)

    def test_installed_binary_with_its_port_taken(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            port = taken.getsockname()[1]
            result = packagingtest.run(self.installed_command(
                ["-b", "127.0.0.1", "-p", str(port), "-i", "100"]), timeout=30)
        # The status systemd shows; no restart helps with it for long.
        self.assertEqual(result.returncode, 2, result.stderr)
        with open(self.log_path(), encoding="utf-8") as file:
            last = file.read().splitlines()[-1]
        reason = "CRITICAL: Could not listen for WebSocket clients on 127.0.0.1 port %d" % port
        self.assertIn(reason, last)
        # And where systemd keeps it, beside the status: the unit's standard error.
        self.assertEqual(result.stderr.splitlines(), [last])


class HandInstall(unittest.TestCase):
    def test_cmake_install_into_a_prefix(self):
        self.install_and_check(OPTIONS["build"])

    def test_cmake_install_after_building_only_the_binary(self):
        # What scripts/run leaves: a tree configured without tests in which
        # only the agent was built. Here it is configured anew and given the
        # agent built already.
        with tempfile.TemporaryDirectory() as tree:
            generator = re.search(r"(?m)^CMAKE_GENERATOR:INTERNAL=(.*)$", read_text(
                os.path.join(OPTIONS["build"], "CMakeCache.txt"))).group(1)
            result = packagingtest.run(["cmake", "-S", OPTIONS["source"], "-B", tree,
                                        "-G", generator, "-DCMAKE_BUILD_TYPE=Release",
                                        "-DVISTREL_BUILD_TESTS=OFF"], timeout=120)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            os.makedirs(os.path.join(tree, "app"), exist_ok=True)
            shutil.copy2(OPTIONS["binary"], os.path.join(tree, "app", "vistrel"))
            self.install_and_check(tree)

    def install_and_check(self, tree):
        with tempfile.TemporaryDirectory() as prefix:
            result = packagingtest.run(["cmake", "--install", tree, "--prefix", prefix],
                                       timeout=120)
            self.assertEqual(result.returncode, 0, result.stderr)
            found = sorted(os.path.relpath(os.path.join(d, f), prefix)
                           for d, _, names in os.walk(prefix) for f in names)
            self.assertEqual(found, [
                "bin/vistrel",
                "lib/systemd/system/vistrel.service",
                "share/doc/vistrel/changelog.Debian.gz",
                "share/doc/vistrel/copyright",
                "share/man/man1/vistrel.1.gz",
                "share/vistrel/grafana/vistrel-dashboard.json",
                "share/vistrel/grafana/vistrel-node-dashboard.json",
            ])
            # The unit runs the binary where this install put it.
            unit = unit_settings(os.path.join(prefix, "lib/systemd/system/vistrel.service"))
            self.assertEqual(shlex.split(unit[("Service", "ExecStart")][0])[0],
                             os.path.join(prefix, "bin/vistrel"))


if __name__ == "__main__":
    packagingtest.need("cpack", "dpkg-deb", "dpkg")
    packagingtest.main(OPTIONS)

"""The mounts the unit's sandbox makes, made here in a mount namespace of
our own (unshare): the agent must report the same host inside as outside.

systemd cannot run the unit here, so the namespace gets what the unit's
settings give the service: a private /tmp and /var/tmp (PrivateTmp, implied
by DynamicUser), a read-only /home and /root bound in place (ProtectHome=
read-only), the whole tree read-only (ProtectSystem=strict), a writable log
directory bound in place (LogsDirectory), /sys and /proc/sys read-only
(ProtectKernelTunables), host name and IPC namespaces of its own
(ProtectHostname, PrivateIPC), and the agent runs as a user that is not root,
with no capabilities and no new privileges (DynamicUser,
CapabilityBoundingSet=, NoNewPrivileges)."""

import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packagingtest  # noqa: E402

OPTIONS = {}
# Tries at reading the host while it holds still.
ATTEMPTS = 10


def sandbox_script(private_tmp, private_var_tmp, log_directory, agent):
    lines = [
        "set -e",
        # Before /tmp changes: the build tree, and so this directory, may be
        # below it.
        "mount --bind '%s' '%s'" % (log_directory, log_directory),
        "mount --bind '%s' /tmp" % private_tmp,
        "mount --bind '%s' /var/tmp" % private_var_tmp,
        "for d in /home /root; do",
        "    if [ -d \"$d\" ]; then mount --bind \"$d\" \"$d\"; mount -o remount,bind,ro \"$d\"; fi",
        "done",
        "mount -o remount,bind,ro /",
        "mount -o remount,bind,ro /sys",
        "mount --bind /proc/sys /proc/sys",
        "mount -o remount,bind,ro /proc/sys",
        "exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "
        "--bounding-set=-all --no-new-privs " + " ".join("'%s'" % word for word in agent),
    ]
    return "\n".join(lines)


def reported(output):
    """What must not change: the host's volumes, disks, interfaces, GPUs, cores."""
    hello, sample = [json.loads(line) for line in output.splitlines()]
    return {
        "volumes": sorted((v["mount"], v["device"], v["fs"], v["total_bytes"])
                          for v in sample["disks"]["volumes"]),
        "disks": sorted(d["name"] for d in sample["disks"]["devices"]),
        "network": sorted(n["name"] for n in sample["network"]),
        "gpus": [(g["index"], g["name"]) for g in sample["gpus"]],
        "cores": [c["id"] for c in sample["cpu"]["cores"]],
        "host": (hello["host"], hello["os"], hello["kernel"], hello["logical_cores"]),
        "filled": sorted(k for k, v in sample["system"].items() if v is not None),
    }


@unittest.skipUnless(sys.platform.startswith("linux"), "Linux mount namespaces")
class Sandbox(unittest.TestCase):
    def setUp(self):
        probe = packagingtest.run(["unshare", "--mount", "--propagation", "slave", "true"])
        if probe.returncode != 0:
            self.skipTest("no mount namespace for this user: " + probe.stderr.strip())
        self.directories = [tempfile.mkdtemp(prefix="vistrel-sandbox-", dir="/tmp"),
                            tempfile.mkdtemp(prefix="vistrel-sandbox-", dir="/var/tmp"),
                            tempfile.mkdtemp(prefix="vistrel-sandbox-log-", dir=OPTIONS["build"])]

    def tearDown(self):
        for directory in self.directories:
            shutil.rmtree(directory, ignore_errors=True)

    def test_the_sandbox_changes_no_reading(self):
        options = ["--console", "--json", "--no-ws", "-n", "1", "-i", "100"]
        # The service's user may not reach the build tree: a copy in what
        # becomes its private /tmp.
        private_tmp = self.directories[0]
        shutil.copy2(OPTIONS["binary"], os.path.join(private_tmp, "vistrel"))
        os.chmod(private_tmp, 0o755)
        script = sandbox_script(*self.directories, ["/tmp/vistrel"] + options)

        def plain():
            run = packagingtest.run([OPTIONS["binary"]] + options)
            self.assertEqual(run.returncode, 0, run.stderr)
            return reported(run.stdout)

        # Other programs may add an interface or a mount meanwhile (a
        # container starting): the sandboxed reading is compared with the
        # host's only when the host read the same before and after it.
        for _ in range(ATTEMPTS):
            before = plain()
            sandboxed = packagingtest.run(
                ["unshare", "--mount", "--propagation", "slave", "--uts", "--ipc",
                 "sh", "-c", script])
            self.assertEqual(sandboxed.returncode, 0, sandboxed.stderr)
            after = plain()
            if before == after:
                break
        else:
            self.fail("the host's readings changed around every one of %d attempts" % ATTEMPTS)
        self.assertEqual(reported(sandboxed.stdout), before)
        self.assertTrue(before["volumes"], "no volume at all to compare")


if __name__ == "__main__":
    packagingtest.need("unshare", "mount", "setpriv")
    packagingtest.main(OPTIONS)

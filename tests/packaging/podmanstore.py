"""A podman store of a test's own: images, containers, locks and run state in
a temporary directory, named by podman's own configuration variables, so
that the test neither sees nor removes what another checkout keeps in the
machine's store. What this machine needs of podman (runc where crun refuses
hybrid control groups, cgroupfs where no systemd runs, limits within the
session's) goes into the same configuration, so that podman commands run
exactly as a user writes them."""

import os
import resource
import shutil
import subprocess
import tempfile


def _ulimits():
    """Within the session's own hard limits: podman's defaults are above them
    here and cannot be raised. The container's processes count against the
    user's, so few of them."""
    limits = []
    for name, limit, most in (("nofile", resource.RLIMIT_NOFILE, 1048576),
                              ("nproc", resource.RLIMIT_NPROC, 4096)):
        hard = resource.getrlimit(limit)[1]
        if hard == resource.RLIM_INFINITY or hard > most:
            hard = most
        limits.append('"%s=%d:%d"' % (name, hard, hard))
    return ", ".join(limits)


class PodmanStore:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="vistrel-podman-", dir="/var/tmp")
        storage = os.path.join(self.root, "storage.conf")
        containers = os.path.join(self.root, "containers.conf")
        with open(storage, "w", encoding="utf-8") as file:
            file.write('[storage]\ndriver = "overlay"\ngraphroot = "%s"\nrunroot = "%s"\n'
                       % (os.path.join(self.root, "graph"), os.path.join(self.root, "run")))
        engine = ['tmp_dir = "%s"' % os.path.join(self.root, "tmp"),
                  # Locks in tmp_dir: the shared memory ones are the machine's.
                  'lock_type = "file"',
                  'volume_path = "%s"' % os.path.join(self.root, "volumes")]
        if shutil.which("runc"):
            engine.append('runtime = "runc"')
        if not os.path.isdir("/run/systemd/system"):
            engine.append('cgroup_manager = "cgroupfs"')
            engine.append('events_logger = "file"')
        with open(containers, "w", encoding="utf-8") as file:
            file.write("[containers]\ndefault_ulimits = [%s]\n[engine]\n%s\n"
                       % (_ulimits(), "\n".join(engine)))
        self.variables = {"CONTAINERS_STORAGE_CONF": storage, "CONTAINERS_CONF": containers}

    def environment(self):
        return dict(os.environ, **self.variables)

    def remove(self):
        """Every container and image in it, then the store itself."""
        for command in (["podman", "rm", "--all", "--force", "--time", "0"],
                        ["podman", "rmi", "--all", "--force"]):
            subprocess.run(command, env=self.environment(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=120, check=False)
        # What the overlay driver left mounted below the store, deepest first.
        with open("/proc/self/mountinfo", encoding="utf-8") as table:
            mounts = [line.split()[4] for line in table]
        for mount in sorted((m for m in mounts if m.startswith(self.root + "/")),
                            key=len, reverse=True):
            subprocess.run(["umount", "--lazy", mount], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
        shutil.rmtree(self.root, ignore_errors=True)

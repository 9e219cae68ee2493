"""The DaemonSet as Kubernetes would read it, next to what it runs: the image's
Containerfile, the agent's own options and defaults, scripts/image's tag and
the README's command line. No cluster runs here; the YAML is parsed with
Debian's PyYAML and every setting that must agree is compared."""

import json
import os
import re
import shlex
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packagingtest  # noqa: E402

OPTIONS = {}


def containerfile(path):
    """Its instructions, by name; continued lines joined, comments left out."""
    instructions = {}
    with open(path, encoding="utf-8") as file:
        text = re.sub(r"\\\n", " ", file.read())
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        name, _, value = line.partition(" ")
        instructions.setdefault(name.upper(), []).append(value.strip())
    return instructions


class DaemonSet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        try:
            import yaml
        except ImportError:
            print("SKIP: python3-yaml is not installed (scripts/setup installs it)")
            sys.exit(packagingtest.SKIP)
        source = OPTIONS["source"]
        with open(os.path.join(source, "packaging/kubernetes/vistrel-daemonset.yaml"),
                  encoding="utf-8") as file:
            documents = [d for d in yaml.safe_load_all(file) if d]
        cls.kinds = {d["kind"]: d for d in documents}
        assert len(cls.kinds) == len(documents), documents
        cls.daemonset = cls.kinds["DaemonSet"]
        cls.pod = cls.daemonset["spec"]["template"]["spec"]
        (cls.container,) = cls.pod["containers"]
        (cls.init,) = cls.pod["initContainers"]
        cls.mounts = {m["mountPath"]: m for m in cls.container["volumeMounts"]}
        cls.volumes = {v["name"]: v for v in cls.pod["volumes"]}
        cls.image = containerfile(os.path.join(source, "packaging/container/Containerfile"))
        with open(os.path.join(source, "README.md"), encoding="utf-8") as file:
            cls.readme = file.read()
        cls.help = packagingtest.run([OPTIONS["binary"], "--help"]).stdout

    def test_a_daemonset_of_the_host(self):
        self.assertEqual(self.daemonset["apiVersion"], "apps/v1")
        self.assertEqual(self.daemonset["kind"], "DaemonSet")
        labels = self.daemonset["spec"]["template"]["metadata"]["labels"]
        self.assertEqual(self.daemonset["spec"]["selector"]["matchLabels"], labels)
        self.assertIs(self.pod["hostPID"], True)
        self.assertIs(self.pod["hostNetwork"], True)

    def test_a_namespace_and_priority_of_its_own(self):
        namespace = self.kinds["Namespace"]["metadata"]
        self.assertEqual(self.daemonset["metadata"]["namespace"], namespace["name"])
        self.assertNotIn(namespace["name"], ("default", "kube-system"))
        # Host namespaces and a hostPath volume: only this level admits them.
        self.assertEqual(namespace["labels"]["pod-security.kubernetes.io/enforce"], "privileged")
        priority = self.kinds["PriorityClass"]
        self.assertEqual(self.pod["priorityClassName"], priority["metadata"]["name"])
        self.assertIs(priority["globalDefault"], False)
        # Above ordinary pods, below the cluster's own (system-*: 2000000000 and up).
        self.assertGreater(priority["value"], 0)
        self.assertLess(priority["value"], 1000000000)

    def test_arguments_are_the_images_and_the_agents(self):
        (cmd,) = self.image["CMD"]
        (entrypoint,) = self.image["ENTRYPOINT"]
        # The image's arguments, and the token.
        arguments = self.container["args"]
        self.assertEqual(arguments[:len(json.loads(cmd))], json.loads(cmd))
        self.assertNotIn("command", self.container)  # the image's entry point stays
        entrypoint = json.loads(entrypoint)
        # The agent under an init that passes SIGTERM on.
        self.assertEqual(entrypoint[:4], ["/usr/bin/tini", "-s", "--", "/usr/bin/vistrel"])
        entrypoint = entrypoint[3:]
        known = packagingtest.help_options(OPTIONS["binary"])
        for argument in entrypoint[1:] + self.container["args"]:
            if argument.startswith("-"):
                self.assertIn(argument, known)

    def test_host_root_is_the_mounted_root(self):
        arguments = self.container["args"]
        host_root = arguments[arguments.index("--host-root") + 1]
        mount = self.mounts[host_root]
        self.assertIs(mount["readOnly"], True)
        self.assertEqual(mount["mountPropagation"], "HostToContainer")
        volume = self.volumes[mount["name"]]
        self.assertEqual(volume["hostPath"]["path"], "/")

    def test_token_comes_from_a_secret_as_a_file_of_its_own(self):
        arguments = self.container["args"]
        token = arguments[arguments.index("--token-file") + 1]
        mount = self.mounts[os.path.dirname(token)]
        self.assertIs(mount["readOnly"], True)
        # In memory, written by the init container, which reads the Secret.
        self.assertEqual(self.volumes[mount["name"]]["emptyDir"]["medium"], "Memory")
        init_mounts = {m["name"]: m for m in self.init["volumeMounts"]}
        self.assertNotIn("readOnly", init_mounts[mount["name"]])
        (secret,) = [v for v in self.pod["volumes"] if "secret" in v]
        secret_dir = init_mounts[secret["name"]]["mountPath"]
        self.assertIs(init_mounts[secret["name"]]["readOnly"], True)
        # A Secret's files are root's: the group is what lets the agent's user read.
        self.assertEqual(self.pod["securityContext"]["fsGroup"],
                         self.pod["securityContext"]["runAsGroup"])
        self.assertEqual(secret["secret"]["defaultMode"] & 0o077, 0o040)
        command = self.init["command"]
        self.assertEqual(command[:2], ["/bin/bash", "-c"])
        self.assertIn("umask 077 ", command[2])
        self.assertIn("$(<%s/token)" % secret_dir, command[2])
        self.assertTrue(command[2].endswith(">" + token), command[2])
        self.assertEqual(self.init["image"], self.container["image"])
        self.assertEqual(self.init["securityContext"], self.container["securityContext"])

    def test_port_is_the_images_and_the_agents_default(self):
        (port,) = self.container["ports"]
        default = int(re.search(r"WebSocket port \(default (\d+)\)", self.help).group(1))
        self.assertEqual(port["containerPort"], default)
        self.assertEqual(port["hostPort"], default)
        self.assertEqual(self.image["EXPOSE"], [str(default)])
        annotations = self.daemonset["spec"]["template"]["metadata"]["annotations"]
        self.assertEqual(annotations["prometheus.io/scrape"], "true")
        self.assertEqual(annotations["prometheus.io/port"], str(default))
        self.assertEqual(annotations["prometheus.io/path"], "/metrics")
        # The probes are the image's health check, which sends the token and
        # is bounded in time; the kubelet's own bound is above its own.
        (health,) = self.image["HEALTHCHECK"]
        check = json.loads(health[health.index("CMD ") + 4:])
        for probe in ("readinessProbe", "livenessProbe"):
            self.assertEqual(self.container[probe]["exec"]["command"], check)
            self.assertGreater(self.container[probe]["timeoutSeconds"], 5)
        with open(os.path.join(OPTIONS["source"], "packaging/container/healthcheck"),
                  encoding="utf-8") as file:
            script = file.read()
        self.assertIn("timeout -k 1 5 ", script)
        self.assertIn("\nport=%d\n" % default, script)
        self.assertIn("GET /metrics ", script)

    def test_unprivileged_and_read_only(self):
        (user,) = self.image["USER"]
        uid, _, gid = user.partition(":")
        context = self.pod["securityContext"]
        self.assertIs(context["runAsNonRoot"], True)
        self.assertEqual(context["runAsUser"], int(uid))
        self.assertEqual(context["runAsGroup"], int(gid))
        self.assertNotEqual(int(uid), 0)
        own = self.container["securityContext"]
        self.assertIs(own["readOnlyRootFilesystem"], True)
        self.assertIs(own["allowPrivilegeEscalation"], False)
        self.assertEqual(own["capabilities"], {"drop": ["ALL"]})
        self.assertNotIn("privileged", own)
        self.assertEqual(self.init["securityContext"], own)
        # The log goes where a read-only root file system lets it.
        self.assertIn("/dev/stderr", json.loads(self.image["ENTRYPOINT"][0]))

    def test_resources_are_bounded(self):
        resources = self.container["resources"]

        def millicores(text):
            return int(text[:-1]) if text.endswith("m") else int(float(text) * 1000)

        def mebibytes(text):
            return int(text[:-2]) if text.endswith("Mi") else int(text[:-2]) * 1024

        requests, limits = resources["requests"], resources["limits"]
        self.assertLessEqual(millicores(requests["cpu"]), millicores(limits["cpu"]))
        self.assertLessEqual(mebibytes(requests["memory"]), mebibytes(limits["memory"]))
        self.assertGreaterEqual(mebibytes(limits["memory"]), 64)

    def test_image_is_pinned(self):
        # The tag scripts/image gives; test_container builds it and compares.
        image = self.container["image"]
        self.assertTrue(image.startswith("localhost/vistrel:"), image)
        self.assertNotEqual(image, "localhost/vistrel:latest")
        self.assertRegex(image.partition(":")[2], r"^[A-Za-z0-9_][A-Za-z0-9_.-]{0,127}$")
        self.assertEqual(self.container["imagePullPolicy"], "IfNotPresent")

    def test_readme_runs_it_the_same_way(self):
        section = self.readme[self.readme.index("## In a container"):]
        section = section[:section.index("\n## ", 1)]
        self.assertIn("packaging/kubernetes/vistrel-daemonset.yaml", section)
        commands = [line for line in section.splitlines() if line.startswith("podman run")]
        self.assertTrue(commands, section)
        words = shlex.split(commands[0])
        self.assertIn("--pid=host", words)
        self.assertIn("--network=host", words)
        self.assertIn("/:/host:ro,rslave", words)


if __name__ == "__main__":
    packagingtest.main(OPTIONS)

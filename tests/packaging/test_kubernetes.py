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
        assert len(documents) == 1, documents
        cls.daemonset = documents[0]
        cls.pod = cls.daemonset["spec"]["template"]["spec"]
        (cls.container,) = cls.pod["containers"]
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

    def test_arguments_are_the_images_and_the_agents(self):
        (cmd,) = self.image["CMD"]
        (entrypoint,) = self.image["ENTRYPOINT"]
        self.assertEqual(self.container["args"], json.loads(cmd))
        self.assertNotIn("command", self.container)  # the image's entry point stays
        entrypoint = json.loads(entrypoint)
        self.assertEqual(entrypoint[0], "/usr/bin/vistrel")
        known = packagingtest.help_options(OPTIONS["binary"])
        for argument in entrypoint[1:] + self.container["args"]:
            if argument.startswith("-"):
                self.assertIn(argument, known)

    def test_host_root_is_the_mounted_root(self):
        arguments = self.container["args"]
        host_root = arguments[arguments.index("--host-root") + 1]
        (mount,) = self.container["volumeMounts"]
        self.assertEqual(mount["mountPath"], host_root)
        self.assertIs(mount["readOnly"], True)
        self.assertEqual(mount["mountPropagation"], "HostToContainer")
        (volume,) = self.pod["volumes"]
        self.assertEqual(volume["name"], mount["name"])
        self.assertEqual(volume["hostPath"]["path"], "/")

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
        for probe in ("readinessProbe", "livenessProbe"):
            self.assertEqual(self.container[probe]["httpGet"],
                             {"path": "/metrics", "port": default})
        self.assertIn("/dev/tcp/127.0.0.1/%d" % default, self.image["HEALTHCHECK"][0])
        self.assertIn("GET /metrics ", self.image["HEALTHCHECK"][0])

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

    def test_image_is_the_one_scripts_image_tags(self):
        with open(os.path.join(OPTIONS["source"], "scripts/image"), encoding="utf-8") as file:
            script = file.read()
        self.assertIn('tag "$tag" localhost/vistrel:latest', script)
        self.assertEqual(self.container["image"], "localhost/vistrel:latest")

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

"""The launchd job, written as an install on macOS writes it: a property list
that starts the agent at boot, keeps it alive, and runs the installed binary
with options the agent accepts."""

import os
import plistlib
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packagingtest  # noqa: E402

OPTIONS = {}


def written_job(directory, prefix):
    """Runs the install-time script that writes the job, minus the copy."""
    template = os.path.join(OPTIONS["source"], "packaging", "macos", "com.telmora.vistrel.plist.in")
    output = os.path.join(directory, "job.plist")
    script = os.path.join(directory, "write.cmake")
    with open(script, "w", encoding="utf-8") as file:
        file.write('set(VISTREL_INSTALL_BINARY "%s/bin/vistrel")\n' % prefix)
        file.write('configure_file("%s" "%s" @ONLY)\n' % (template, output))
    result = packagingtest.run(["cmake", "-P", script])
    assert result.returncode == 0, result.stderr
    with open(output, "rb") as file:
        return plistlib.load(file)


class LaunchdJob(unittest.TestCase):
    def test_daemon_kept_alive_in_service_mode(self):
        with tempfile.TemporaryDirectory() as directory:
            job = written_job(directory, "/usr/local")
        self.assertEqual(job["Label"], "com.telmora.vistrel")
        self.assertIs(job["RunAtLoad"], True)
        self.assertIs(job["KeepAlive"], True)
        self.assertGreater(job["ThrottleInterval"], 0)
        arguments = job["ProgramArguments"]
        self.assertEqual(arguments[0], "/usr/local/bin/vistrel")
        # Service mode: no console, the agent's own log file.
        self.assertNotIn("--console", arguments)
        self.assertNotIn("-c", arguments)
        self.assertIn("--log-file", arguments)
        for key in ("StandardOutPath", "StandardErrorPath", "UserName"):
            self.assertNotIn(key, job)

    def test_options_are_accepted(self):
        with tempfile.TemporaryDirectory() as directory:
            job = written_job(directory, directory)
            arguments = job["ProgramArguments"]
            # The installed binary is the one just built; its log goes here.
            os.makedirs(os.path.join(directory, "bin"))
            os.symlink(OPTIONS["binary"], arguments[0])
            log = os.path.join(directory, "logs", "vistrellog")
            arguments[arguments.index("--log-file") + 1] = log
            port = packagingtest.free_port()
            result = packagingtest.run(
                arguments + ["-b", "127.0.0.1", "-p", str(port), "-n", "2", "-i", "100"])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stderr, "")
            with open(log, encoding="utf-8") as file:
                self.assertIn("Broadcasting on ws://127.0.0.1:%d" % port, file.read())


if __name__ == "__main__":
    packagingtest.need("cmake")
    packagingtest.main(OPTIONS)

"""The manual page: formatted without a warning by groff and man, and listing
exactly the options that `vistrel --help` prints."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packagingtest  # noqa: E402

OPTIONS = {}


def page_path():
    return os.path.join(OPTIONS["build"], "packaging", "vistrel.1")


def page_sections(text):
    sections = {}
    current = None
    for line in text.splitlines():
        if line.startswith(".SH "):
            current = line[4:].strip().strip('"')
            sections[current] = []
        elif current:
            sections[current].append(line)
    return sections


def page_options(text):
    """Option names of the OPTIONS section: the line after each .TP."""
    lines = page_sections(text)["OPTIONS"]
    names = set()
    for previous, line in zip(lines, lines[1:]):
        if previous.strip() != ".TP":
            continue
        tag = line.replace("\\-", "-")
        tag = re.sub(r"\\f[BIRP]", "", tag)
        names.update(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", tag))
    return names


class ManualPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(page_path(), encoding="utf-8") as file:
            cls.text = file.read()

    def test_groff_reports_nothing(self):
        result = packagingtest.run(["groff", "-ww", "-man", "-z", page_path()])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, "")

    def test_man_reports_nothing(self):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        result = packagingtest.run(["man", "--warnings", "-l", page_path()], env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertIn("vistrel", result.stdout)

    def test_has_every_section(self):
        sections = page_sections(self.text)
        for name in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES",
                     "MESSAGES", "EXAMPLES", "SECURITY"):
            self.assertIn(name, sections)
        status = "\n".join(sections["EXIT STATUS"])
        for code in ("0", "1", "2"):
            self.assertIn(".B " + code + "\n", status + "\n")

    def test_options_match_help(self):
        help_names = packagingtest.help_options(OPTIONS["binary"])
        self.assertIn("--console", help_names)  # the parse itself works
        self.assertEqual(page_options(self.text), help_names)

    def test_version_is_the_binary_one(self):
        version = packagingtest.run([OPTIONS["binary"], "--version"]).stdout.strip()
        self.assertTrue(version.startswith("Telmora Vistrel "), version)
        header = self.text.splitlines()[0]
        self.assertIn('"Vistrel ' + version[len("Telmora Vistrel "):] + '"', header)


if __name__ == "__main__":
    packagingtest.need("groff", "man")
    packagingtest.main(OPTIONS)

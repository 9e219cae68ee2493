"""The manual page: formatted without a warning by groff and man, listing
exactly the options that `vistrel --help` prints, with the defaults it names."""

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


NUMBERS = r"\((?:default|minimum)[^)]*\)"


def numbers_in(text):
    """The numbers of the "(default N, minimum M)" notes in a text, in order."""
    found = []
    for note in re.findall(NUMBERS, text):
        found.extend(re.findall(r"(?:default|minimum) (\d+)", note))
    return found


def help_numbers(binary):
    """Each long option of `vistrel --help` with the numbers its text names."""
    out = packagingtest.run([binary, "--help"],
                            env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
    texts = {}
    current = None
    for line in out.splitlines():
        stripped = line.strip()
        if stripped.startswith("-"):
            flags, _, text = stripped.partition("  ")
            current = [part.strip().split(" ")[0] for part in flags.split(",")][-1]
            texts[current] = text
        elif current and line.startswith(" "):
            texts[current] += " " + stripped
        else:
            current = None
    return {name: numbers_in(text) for name, text in texts.items()}


def page_numbers(text):
    """Each long option of the page's OPTIONS with the numbers its text names."""
    lines = page_sections(text)["OPTIONS"]
    texts = {}
    current = None
    for previous, line in zip(lines, lines[1:]):
        if previous.strip() == ".TP":
            names = re.findall(r"(--[A-Za-z][\w-]*)", line.replace("\\-", "-"))
            current = names[-1] if names else None
            if current:
                texts[current] = ""
        elif current and line.strip() != ".TP":
            texts[current] += " " + line
    return {name: numbers_in(text) for name, text in texts.items()}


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

    def test_defaults_match_help(self):
        helped = {name: numbers for name, numbers in help_numbers(OPTIONS["binary"]).items()
                  if numbers}
        self.assertEqual(helped.get("--port"), ["50557"])  # the parse itself works
        paged = page_numbers(self.text)
        for name, numbers in helped.items():
            self.assertEqual(paged.get(name), numbers, name)
        description = "\n".join(page_sections(self.text)["DESCRIPTION"])
        self.assertIn("TCP port " + helped["--port"][0] + " ", description)

    def test_version_is_the_binary_one(self):
        version = packagingtest.run([OPTIONS["binary"], "--version"]).stdout.strip()
        self.assertTrue(version.startswith("Telmora Vistrel "), version)
        header = self.text.splitlines()[0]
        self.assertIn('"Vistrel ' + version[len("Telmora Vistrel "):] + '"', header)


if __name__ == "__main__":
    packagingtest.need("groff", "man")
    packagingtest.main(OPTIONS)

"""The manual pages: clean for both formatters, in step with the README and the parser."""

import glob
import os
import re
import subprocess
import textwrap
import unittest

import manual


class ManualPages(unittest.TestCase):
    def test_every_page_is_clean_for_both_formatters(self):
        pages = sorted(glob.glob(os.path.join(manual.DOCS_DIR, "*.1")))
        self.assertIn(manual.ENVOI_PAGE, pages)
        env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
        for page in pages:
            with self.subTest(page=os.path.basename(page)):
                lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", page],
                                      capture_output=True, text=True)
                self.assertEqual((lint.returncode, lint.stdout + lint.stderr), (0, ""))
                shown = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page],
                                       env=env, capture_output=True, text=True)
                self.assertEqual((shown.returncode, shown.stderr), (0, ""))
                for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                "EXAMPLES", "SECURITY", "SEE ALSO"):
                    self.assertRegex(shown.stdout, rf"(?m)^{heading}$")

    def test_readme_examples_appear_in_the_manual(self):
        with open(manual.README, encoding="utf-8") as f:
            readme = f.read()
        examples = re.search(r"(?ms)^## Examples\n(.*?)(?=^## )", readme).group(1)
        blocks = re.findall(r"(?ms)^```sh\n(.*?)^```", examples)
        self.assertTrue(blocks, "no examples found in the README")
        rendered = textwrap.dedent("\n".join(manual.section(manual.render(manual.ENVOI_PAGE),
                                                            "EXAMPLES")))
        for block in blocks:
            with self.subTest(example=block.splitlines()[0]):
                self.assertIn(block, rendered + "\n")


class DocumentedOptions(unittest.TestCase):
    def test_the_readme_examples_use_only_documented_options(self):
        # The README's examples (their prose and their commands) name options
        # that the manual documents; the manual is where they are all listed.
        with open(manual.README, encoding="utf-8") as f:
            examples = re.search(r"(?ms)^## Examples\n(.*?)(?=^## )", f.read()).group(1)
        named = set(re.findall(r"(?<![\w-])(--?[a-z]+)(?![\w-])", examples))
        self.assertGreaterEqual(len(named), 8)
        self.assertLessEqual(named, {name for name, _ in manual.documented_options()})

    def test_envoi_takes_each_option_as_documented(self):
        # The argument after a value-taking option is its value whatever it
        # looks like; after --secure it is read as an option of its own.
        options = manual.documented_options()
        self.assertGreaterEqual(len(options), 11)
        for name, takes_value in options:
            with self.subTest(option=name):
                run = subprocess.run([manual.envoi_binary(), name, "--probe"],
                                     capture_output=True, text=True, timeout=10)
                self.assertEqual(run.stdout, "Failed: Invalid Arguments\n")
                self.assertNotIn(f"Unknown argument: {name}\n", run.stderr)
                self.assertEqual("Unknown argument: --probe\n" in run.stderr, not takes_value)


if __name__ == "__main__":
    unittest.main()

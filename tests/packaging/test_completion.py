"""Bash completion of envoi's command line, run through bash-completion as bash would."""

import os
import subprocess
import tempfile
import unittest

import manual

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"

# Sets the completion variables the way bash does for a line whose words are
# the arguments, the last being the word under the cursor, and prints the
# offers.
COMPLETE = r"""
source "$BASH_COMPLETION"
source "$ENVOI_COMPLETION"
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE=$LINE
COMP_POINT=${#COMP_LINE}
_envoi
printf '%s\n' "${COMPREPLY[@]}"
"""


def complete(words, cwd, line=None):
    """The offers for the line (by default, the words joined by spaces), which bash
    has split into `words` after "envoi"."""
    env = dict(os.environ, BASH_COMPLETION=BASH_COMPLETION, ENVOI_COMPLETION=manual.COMPLETION,
               LINE=line if line is not None else " ".join(["envoi", *words]))
    result = subprocess.run(["bash", "-c", COMPLETE, "bash", "envoi", *words], cwd=cwd, env=env,
                            check=True, capture_output=True, text=True, timeout=30)
    return {line for line in result.stdout.splitlines() if line}


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        documented = manual.documented_options()
        # "-u" is accepted and ignored; it is not worth offering.
        cls.options = {name for name, _ in documented if name.startswith("--")}
        cls.flags = {name for name, takes_value in documented if not takes_value}
        cls.folder = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.folder.cleanup)
        for name in ("report.pdf", "readme.txt", "notes.txt", "day:1.log"):
            open(os.path.join(cls.folder.name, name), "w").close()
        os.mkdir(os.path.join(cls.folder.name, "reports"))
        open(os.path.join(cls.folder.name, "reports", "march.csv"), "w").close()

    def check(self, words, expected, line=None):
        with self.subTest(words=" ".join(words)):
            self.assertEqual(complete(words, self.folder.name, line), expected)

    def test_offers_the_documented_options_where_an_option_may_stand(self):
        self.check([""], self.options)
        self.check(["--s"], {"--sender", "--subject", "--secure"})
        self.check(["--sender", "a@example.org", "--re"], {"--recipient"})
        for flag in self.flags:
            self.check([flag, "--p"], {"--port", "--password"})

    def test_a_value_is_never_read_as_an_option(self):
        # "--body" is the subject here, so an option follows it, not a file.
        self.check(["--subject", "--body", "--a"], {"--attach"})
        self.check(["-u", "--port", "--h"], {"--host"})

    def test_file_names_after_body_and_attach(self):
        self.check(["--body", "re"], {"report.pdf", "readme.txt", "reports"})
        self.check(["--sender", "a@example.org", "--attach", "reports/"], {"reports/march.csv"})
        # Bash splits words at colons; what it replaces is the part after the last one.
        self.check(["--attach", "day", ":"], {"1.log"}, line="envoi --attach day:")
        self.check(["--host", "[", "::", "1]", "--po"], {"--port"}, line="envoi --host [::1] --po")

    def test_nothing_after_the_other_value_taking_options(self):
        for name, takes_value in manual.documented_options():
            if takes_value and name not in ("--body", "--attach"):
                self.check([name, ""], set())


if __name__ == "__main__":
    unittest.main()

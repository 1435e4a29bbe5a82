"""The ok:/FAIL: lines every check prints, one a check, which the shell
tests pass on (tests/helpers/checks.sh counts a script's failure)."""

import sys


class Report:
    def __init__(self):
        self.failed = False

    def ok(self, message):
        print(f"ok: {message}")

    def fail(self, message):
        print(f"FAIL: {message}")
        self.failed = True

    def check(self, condition, good, bad):
        """One line, good or bad as condition says; returns condition."""
        (self.ok if condition else self.fail)(good if condition else bad)
        return bool(condition)

    def exit(self):
        """Ends the program: status 1 when any check failed."""
        sys.exit(1 if self.failed else 0)

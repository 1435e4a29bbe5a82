"""The response format's figures for the Python scripts, read from the one
place that writes them down: source/responses/ResponseFormat.h, the header
the plug-in and the tools compile.

The scripts run by hand, without a build, so the header is read as text:
every line of it that begins with ``inline constexpr`` must be
``inline constexpr int <name> = <expression>;``, the expression whole
numbers and names defined above it joined by ``+`` and ``*``. Anything else
stops the script, naming the line, rather than leave a figure behind.

    from response_format import FORMAT
    FORMAT.sampleRate, FORMAT.imageBytes, ...   (the header's names)
"""

import re
import sys
from pathlib import Path
from types import SimpleNamespace

HEADER = Path(__file__).resolve().parent.parent / "source" / "responses" / "ResponseFormat.h"

_DEFINITION = re.compile(r"inline constexpr int ([A-Za-z_][A-Za-z0-9_]*) = ([A-Za-z0-9_ +*]+);")


def _without_comments(text):
    """The text with its comments blanked out, its lines where they were."""
    def blank(match):
        return "\n" * match.group(0).count("\n")
    return re.sub(r"/\*.*?\*/|//[^\n]*", blank, text, flags=re.DOTALL)


def _evaluate(expression, known):
    total = 0
    for term in expression.split("+"):
        product = 1
        for factor in (f.strip() for f in term.split("*")):
            if factor.isdigit():
                product *= int(factor)
            elif factor in known:
                product *= known[factor]
            else:
                raise ValueError(f"'{factor}' is neither a whole number nor a name defined above")
        total += product
    return total


def read_format(path=HEADER):
    """The header's figures by their C++ names; exits naming the first line
    it cannot read."""
    values = {}
    for number, line in enumerate(_without_comments(path.read_text(encoding="utf-8")).splitlines(), start=1):
        if not line.strip().startswith("inline constexpr"):
            continue
        match = _DEFINITION.fullmatch(line.strip())
        try:
            if not match:
                raise ValueError("not of the form 'inline constexpr int <name> = <expression>;'")
            values[match[1]] = _evaluate(match[2], values)
        except ValueError as problem:
            sys.exit(f"{path}:{number}: {problem}: {line.strip()}")
    if not values:
        sys.exit(f"{path}: no figures of the response format")
    return SimpleNamespace(**values)


FORMAT = read_format()

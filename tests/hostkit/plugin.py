"""What the checks know of the plug-in, each fact from its one definition:
the parameters from the table the build writes out of
source/processor/Parameters.h, the LV2 URI from CMake's QS_LV2_URI. The test
commands hand both over in the environment."""

import functools
import json
import os
import sys
from dataclasses import dataclass


def from_environment(name):
    value = os.environ.get(name, "")
    if not value:
        sys.exit(f"{name} is not set: the test command sets it (cmake/Tests.cmake); see tests/hostkit/__init__.py")
    return value


def lv2_uri():
    return from_environment("QS_LV2_URI")


@dataclass(frozen=True)
class Parameter:
    id: str
    name: str
    minimum: float
    maximum: float
    step: float
    default: float
    # The labels of a choice parameter's values 0, 1, ...; empty for a float one.
    choices: tuple
    unit: str

    @property
    def is_choice(self):
        return bool(self.choices)

    def normalise(self, plain):
        """The 0..1 value a VST3 host (and the framework's hosting) uses."""
        return (plain - self.minimum) / (self.maximum - self.minimum)

    def plain(self, normalised):
        return self.minimum + normalised * (self.maximum - self.minimum)


@functools.lru_cache(maxsize=None)
def parameters():
    """The parameters in host order."""
    path = from_environment("QS_PARAMETER_TABLE")
    try:
        with open(path, encoding="utf-8") as f:
            rows = json.load(f)["parameters"]
    except (OSError, ValueError, KeyError) as error:
        sys.exit(f"cannot read the parameter table {path} (the build writes it): {error}")
    return tuple(Parameter(row["id"], row["name"], row["minimum"], row["maximum"], row["step"], row["default"],
                           tuple(row["choices"]), row["unit"]) for row in rows)


def parameter(pid):
    """The parameter with this id; KeyError for an id the plug-in lacks."""
    for p in parameters():
        if p.id == pid:
            return p
    raise KeyError(f"no parameter {pid!r} in the parameter table")

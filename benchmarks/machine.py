"""Which processor a benchmark's figures come from, and the SIMD each part
of the measured code runs: figures differ between machine kinds (an AVX2
machine against an AVX-512 one), so every table says where it was made.

Run as a script it prints the lines scripts/benchmark starts with."""

import os
import platform
import subprocess

# The instruction sets that decide which paths run-time dispatchers pick.
NOTED_FLAGS = (("sse2", "SSE2"), ("avx", "AVX"), ("avx2", "AVX2"), ("fma", "FMA"),
               ("avx512f", "AVX-512F"))


def cpuinfo(path="/proc/cpuinfo"):
    """The first processor's fields (model name, flags, ...) as a dict."""
    fields = {}
    try:
        with open(path) as info:
            for line in info:
                if not line.strip():
                    break
                key, _, value = line.partition(":")
                fields[key.strip()] = value.strip()
    except OSError:
        pass
    return fields


def kernels_in_use(program):
    """What the program's instruction_set_in_use reports, or None."""
    try:
        return subprocess.run([program], capture_output=True, text=True, check=True).stdout.strip() or None
    except (OSError, subprocess.CalledProcessError):
        return None


def describe(kernels=None, path="/proc/cpuinfo"):
    fields = cpuinfo(path)
    flags = set(fields.get("flags", "").split())
    has = [name for flag, name in NOTED_FLAGS if flag in flags]
    lacks = [name for flag, name in NOTED_FLAGS if flag not in flags]
    family = f"family {fields['cpu family']} model {fields['model']}" if "cpu family" in fields else platform.machine()
    return {
        "processor": f"{fields.get('model name', 'unknown processor')} ({family}, {os.cpu_count()} logical cores)",
        "instruction_sets": " ".join(has) + (f"; not {' '.join(lacks)}" if lacks else ""),
        # The program's FFT and spectral kernels (source/fft) are chosen when
        # it starts, from the sets above (QUORVEL_SILLOW_INSTRUCTION_SET
        # narrows the choice).
        "ours": (f"{kernels} kernels (chosen at run time)" if kernels
                 else "kernels not reported (build instruction_set_in_use)"),
        "peers": "FFTW (under zita-convolver) and LSP pick their own paths at run time from the sets above",
    }


def lines(description):
    return [f"Processor: {description['processor']}",
            f"Instruction sets: {description['instruction_sets']}",
            f"SIMD in use: ours {description['ours']}; {description['peers']}"]


if __name__ == "__main__":
    import sys
    print("\n".join(lines(describe(kernels_in_use(sys.argv[1]) if len(sys.argv) > 1 else None))))

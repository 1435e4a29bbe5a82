"""Which processor a benchmark's figures come from, and the SIMD each part
of the measured code runs: figures differ between machine kinds (an AVX2
machine against an AVX-512 one), so every table says where it was made.

Run as a script it prints the lines scripts/benchmark starts with."""

import os
import platform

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


def describe(path="/proc/cpuinfo"):
    fields = cpuinfo(path)
    flags = set(fields.get("flags", "").split())
    has = [name for flag, name in NOTED_FLAGS if flag in flags]
    lacks = [name for flag, name in NOTED_FLAGS if flag not in flags]
    family = f"family {fields['cpu family']} model {fields['model']}" if "cpu family" in fields else platform.machine()
    return {
        "processor": f"{fields.get('model name', 'unknown processor')} ({family}, {os.cpu_count()} logical cores)",
        "instruction_sets": " ".join(has) + (f"; not {' '.join(lacks)}" if lacks else ""),
        # The program's own FFT (source/fft) and the framework's vector
        # operations are chosen when the program is compiled, not at run time.
        "ours": "SSE2 on every x86-64 build (chosen when compiled, not at run time)",
        "peers": "FFTW (under zita-convolver) and LSP pick their own paths at run time from the sets above",
    }


def lines(description):
    return [f"Processor: {description['processor']}",
            f"Instruction sets: {description['instruction_sets']}",
            f"SIMD in use: ours {description['ours']}; {description['peers']}"]


if __name__ == "__main__":
    print("\n".join(lines(describe())))

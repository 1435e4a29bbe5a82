"""The LV2 bundle measured the way hosts drive it, beside LSP's stereo
impulse-response plug-in convolving the same response, through
lv2_benchmark_host. Prints Markdown tables of medians over the repeats:

  1. cost by (run, announced): share of one core processing white noise
     unpaced, with the block length the host announced against the one it
     runs;
  2. per-call CPU at 64, 256 and 1024 samples (announced = run);
  3. idle and live with N instances: CPU while nothing is processed, CPU and
     real-time keeping when paced to real time, threads, memory per instance;
     and the idle threads by name at the largest N.

Each case runs REPEATS times, ours and LSP's one after the other and the
cases in turn, so a busy moment of the machine falls on both alike.

  /usr/bin/python3 benchmarks/lv2_benchmark.py HOST BUNDLE RESPONSE.wav
      [--tables 1,2,3] [--repeats 3] [--seconds 10] [--idle-seconds 20]
      [--live-seconds 10] [--instances 1,8,32,64] [--pairs 256:256,256:65536]
      [--only ours|lsp] [--system-lv2 DIR] [--save FILE]
  /usr/bin/python3 benchmarks/lv2_benchmark.py --load FILE [--tables ...]

For a quick look: --tables 1 --repeats 1 --seconds 2. --save keeps every
run's figures, so --load can print the tables again without measuring.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time
import urllib.parse

import machine

OURS_URI = "https://quorvel.example/plugins/sillow"
LSP_URI = "http://lsp-plug.in/plugins/lv2/impulse_responses_stereo"
# Debian's lsp-plugins-lv2 1.2.5 data names the file property
# <http://lsp-plug.in//ports#ifn0>, but the plug-in listens for this one
# (the URI it maps for the port at instantiation), so it is sent in full.
LSP_FILE_PROPERTY = LSP_URI + "/ports#ifn0"

PAIRS = [(64, 64), (256, 256), (1024, 1024), (256, 65536), (8192, 8192), (8192, 1048576)]
PER_CALL_BLOCKS = [64, 256, 1024]
INSTANCES = [1, 8, 32, 64]


def lsp_arguments(response):
    """LSP at its defaults except what it takes to convolve both channels
    with the file, wet only, as ours does."""
    return [
        # The file: LSP loads it (and resamples it to the session's rate) on
        # the worker thread the host provides.
        "-p", f"{LSP_FILE_PROPERTY}={response}",
        # Both channel sources default to None, which convolves nothing:
        # left from the file's left channel, right from its right, as ours
        # uses a stereo response.
        "-c", "cs_l=1", "-c", "cs_r=2",
        # Dry defaults to 1 (unity) beside the wet signal; ours outputs the
        # wet signal alone. Wet stays at its default, 1 (unity).
        "-c", "dry=0",
        # Measured only once loaded: file status OK (0), a length read from
        # the file, and both channels' convolvers in use.
        "-w", "ifs0=0", "-w", "ifl0>0", "-w", "ca_l=1", "-w", "ca_r=1",
    ]


def parse_line(text):
    values = {}
    for key, value in re.findall(r"(\S+?)=(\S+)", text):
        try:
            values[key] = float(value)
        except ValueError:
            values[key] = value
    return values


class Runner:
    def __init__(self, args):
        self.host = args.host
        self.bundle = os.path.realpath(args.bundle)
        self.response = os.path.realpath(args.response)
        self.environment = dict(os.environ)
        # The folder holding our bundle first, then the system's bundles for
        # LSP's plug-in.
        self.environment["LV2_PATH"] = os.pathsep.join([os.path.dirname(self.bundle), args.system_lv2])
        self.failures = []
        self.count = 0

    def plugin_arguments(self, plugin):
        if plugin == "ours":
            return [OURS_URI]
        return lsp_arguments(self.response) + [LSP_URI]

    def measure(self, plugin, mode, options, label):
        command = [self.host, mode] + options + self.plugin_arguments(plugin)
        self.count += 1
        print(f"[{self.count}] {plugin} {label} ...", end=" ", file=sys.stderr, flush=True)
        try:
            done = subprocess.run(command, env=self.environment, capture_output=True, text=True, timeout=900)
        except subprocess.TimeoutExpired:
            print("timed out", file=sys.stderr)
            self.failures.append(f"{plugin} {label}: timed out after 900 s")
            return None
        if done.returncode != 0:
            reason = (done.stderr.strip().splitlines() or ["exit status %d" % done.returncode])[-1]
            print("failed", file=sys.stderr)
            self.failures.append(f"{plugin} {label}: {reason}")
            return None
        values = parse_line(done.stdout)
        # The plug-in found must be the one asked for: with another bundle of
        # the same URI on LV2_PATH (an installed package) lilv may pick that.
        if plugin == "ours":
            found = urllib.parse.unquote(urllib.parse.urlparse(str(values.get("bundle", ""))).path)
            if os.path.realpath(found) != self.bundle:
                sys.exit(f"lv2_benchmark: error: lilv loaded {found}, not {self.bundle}; remove the other bundle from LV2_PATH")
        if values.get("instances") != 0 and "out_rms" in values and not values["out_rms"] > 0:
            self.failures.append(f"{plugin} {label}: the output was silent or not finite (out_rms={values['out_rms']})")
        print(f"{values.get('cpu_pct', float('nan')):.3f} % of one core", file=sys.stderr)
        return values


def median(runs, key):
    values = [r[key] for r in runs if r is not None and isinstance(r.get(key), float)]
    return statistics.median(values) if values else None


def spread(runs, key):
    """(max - min) / median over the repeats: how far apart the runs were."""
    values = [r[key] for r in runs if r is not None and isinstance(r.get(key), float)]
    if len(values) < 2 or statistics.median(values) <= 0:
        return None
    return (max(values) - min(values)) / statistics.median(values)


def number(value, digits=2):
    return "" if value is None else f"{value:.{digits}f}"


def ratio(a, b, digits=2):
    return "" if a is None or b is None or b <= 0 else f"{a / b:.{digits}f}"


def span(values):
    low, high = min(values), max(values)
    return f"{low:.0f}" if low == high else f"{low:.0f}-{high:.0f}"


def realtime(runs):
    """Whether no period's run() calls together took more CPU time than the
    period: yes in every run (with the periods late only on wake-up, if
    any), no in every run, or in how many; with the range over the runs of
    the periods over by CPU and the median speed as a multiple of real
    time. (On a virtual machine a thread's CPU time includes moments the
    hypervisor held its processor, so a rare period over can be that.)"""
    runs = [r for r in runs if r is not None]
    if not runs:
        return ""
    periods = f"{runs[0]['periods']:.0f}"
    over = [r["cpu_overruns"] for r in runs]
    if not any(over):
        late = [r["overruns"] for r in runs]
        return "yes" if not any(late) else f"yes ({span(late)} of {periods} late on wake-up)"
    speed = statistics.median(r["speed"] for r in runs)
    kept = sum(1 for o in over if o == 0)
    verdict = "no" if kept == 0 else f"in {kept} of {len(runs)} runs"
    return f"{verdict}: {span(over)} of {periods} over by CPU, {speed:.3f}x"


def thread_groups(runs):
    """Median count, wake-ups and CPU per thread name."""
    names = sorted({key[len("threads["):-1] for r in runs if r is not None for key in r if key.startswith("threads[")})
    groups = {}
    for name in names:
        groups[name] = tuple(median(runs, f"{key}[{name}]") for key in ("threads", "ctxsw_per_s", "cpu_pct"))
    return groups


def main():
    parser = argparse.ArgumentParser(description="Our LV2 bundle beside LSP's impulse-response plug-in, "
                                                 "measured through lv2_benchmark_host; Markdown tables of medians.")
    parser.add_argument("host", nargs="?", help="the lv2_benchmark_host program")
    parser.add_argument("bundle", nargs="?", help="our LV2 bundle folder (…/Quorvel Sillow.lv2)")
    parser.add_argument("response", nargs="?", help="the response LSP loads: the one ours uses by default")
    parser.add_argument("--tables", default="1,2,3", help="which tables to make (default 1,2,3)")
    parser.add_argument("--repeats", type=int, default=3, help="runs of each case (default 3)")
    parser.add_argument("--seconds", type=float, default=10, help="audio processed per run in tables 1 and 2 (default 10)")
    parser.add_argument("--idle-seconds", type=float, default=20, help="idle span (default 20)")
    parser.add_argument("--live-seconds", type=float, default=10, help="paced span (default 10)")
    parser.add_argument("--instances", default=",".join(map(str, INSTANCES)), help="N for table 3 (default 1,8,32,64)")
    parser.add_argument("--pairs", default=",".join(f"{r}:{a}" for r, a in PAIRS),
                        help="RUN:ANNOUNCED pairs for table 1 (default: all six)")
    parser.add_argument("--only", choices=("ours", "lsp"), help="measure one plug-in only")
    parser.add_argument("--system-lv2", default="/usr/lib/lv2",
                        help="where Debian's packages put LV2 bundles, LSP's among them (default /usr/lib/lv2)")
    parser.add_argument("--save", metavar="FILE", help="also keep every run's figures in FILE (JSON)")
    parser.add_argument("--load", metavar="FILE", help="print the tables from a --save file instead of measuring")
    args = parser.parse_args()
    if not args.load and not (args.host and args.bundle and args.response):
        parser.error("HOST, BUNDLE and RESPONSE are needed unless --load is given")

    tables = {int(t) for t in args.tables.split(",") if t.strip()}
    pairs = [tuple(int(x) for x in p.split(":")) for p in args.pairs.split(",") if p.strip()]
    instances = [int(n) for n in args.instances.split(",") if n.strip()]
    plugins = [args.only] if args.only else ["ours", "lsp"]
    for path, what in ((args.host, "host"), (args.bundle, "bundle"), (args.response, "response")):
        if not args.load and not os.path.exists(path):
            sys.exit(f"lv2_benchmark: error: no {what} at {path}")

    # Table 1's last column needs (run, run) beside (run, announced), and
    # table 2 reads its blocks' (run, run) runs.
    wanted = []
    if 1 in tables:
        wanted += pairs + [(r, r) for r, a in pairs]
    if 2 in tables:
        wanted += [(b, b) for b in PER_CALL_BLOCKS]
    run_pairs = sorted(set(wanted), key=lambda p: (p[0] != p[1], p[0], p[1]))

    if args.load:
        with open(args.load) as saved:
            data = json.load(saved)
        header = data["header"]
        runs = {tuple(key): results for key, results in data["runs"]}
        failures = data["failures"]
    else:
        header, runs, failures = measure(args, tables, run_pairs, instances, plugins)
    if args.save:
        with open(args.save, "w") as saved:
            json.dump({"header": header, "runs": [[list(key), results] for key, results in runs.items()],
                       "failures": failures}, saved)
    print_tables(header, runs, failures, tables, pairs, instances, plugins)


def measure(args, tables, run_pairs, instances, plugins):
    runner = Runner(args)
    started = time.time()
    load_before = open("/proc/loadavg").read().split()[:3]

    runs = {}
    for repeat in range(args.repeats):
        for run, announced in run_pairs:
            for plugin in plugins:
                options = ["-r", str(run), "-a", str(announced), "-t", str(args.seconds)]
                runs.setdefault((plugin, run, announced), []).append(
                    runner.measure(plugin, "run", options, f"run {run}/{announced} #{repeat + 1}"))
        if 3 in tables:
            # The pacing with no plug-in: what the host and the machine add
            # to the live figures, late periods included.
            runs.setdefault(("host", "live", 0), []).append(
                runner.measure("ours", "live", ["-n", "0", "-t", str(args.live_seconds)], f"live x0 (host alone) #{repeat + 1}"))
            for n in instances:
                for plugin in plugins:
                    runs.setdefault((plugin, "idle", n), []).append(
                        runner.measure(plugin, "idle", ["-n", str(n), "-t", str(args.idle_seconds)], f"idle x{n} #{repeat + 1}"))
                    runs.setdefault((plugin, "live", n), []).append(
                        runner.measure(plugin, "live", ["-n", str(n), "-t", str(args.live_seconds)], f"live x{n} at 256 #{repeat + 1}"))

    header = {
        "repeats": args.repeats, "seconds": args.seconds, "idle_seconds": args.idle_seconds,
        "live_seconds": args.live_seconds, "bundle": runner.bundle, "load_before": load_before,
        "load_after": open("/proc/loadavg").read().split()[:3], "elapsed": time.time() - started,
        # The plug-in runs the kernels this program reports: the same code,
        # the same environment.
        "machine": machine.describe(machine.kernels_in_use(
            os.path.join(os.path.dirname(os.path.abspath(args.host)), "instruction_set_in_use"))),
    }
    return header, runs, runner.failures


def print_tables(header, runs, failures, tables, pairs, instances, plugins):
    def get(plugin, *key):
        return runs.get((plugin,) + key, [])

    print(f"LV2 benchmark: medians of {header['repeats']} run(s); ours = {os.path.basename(header['bundle'])}, "
          f"LSP = impulse_responses_stereo; CPU as % of one core; 48 kHz stereo white noise.")
    print(f"Load average before {' '.join(header['load_before'])}, after {' '.join(header['load_after'])}; "
          f"{header['elapsed']:.0f} s.")
    # Saved runs from before the machine was recorded say so rather than
    # borrow this machine's description.
    print("\n".join(machine.lines(header["machine"])) if "machine" in header
          else "Processor: not recorded in the saved runs")
    print()

    if 1 in tables:
        print(f"### Cost by (run, announced): {header['seconds']:g} s processed unpaced")
        print()
        print("| run / announced | ours CPU % | LSP CPU % | ours / LSP | ours (run, announced) / (run, run) |")
        print("|---|---|---|---|---|")
        for run, announced in pairs:
            ours = median(get("ours", run, announced), "cpu_pct")
            lsp = median(get("lsp", run, announced), "cpu_pct")
            own = median(get("ours", run, run), "cpu_pct")
            print(f"| {run} / {announced} | {number(ours)} | {number(lsp)} | {ratio(ours, lsp)} | {ratio(ours, own)} |")
        print()

    if 2 in tables:
        print("### Per-call CPU of run() at 64, 256, 1024 (announced = run), µs")
        print()
        print("| block (period) | ours mean | LSP mean | ours p99.9 | LSP p99.9 | ours max | LSP max | ours calls over the period | LSP calls over the period |")
        print("|---|---|---|---|---|---|---|---|---|")
        for block in PER_CALL_BLOCKS:
            o, l = get("ours", block, block), get("lsp", block, block)
            calls = median(o, "calls") or median(l, "calls")
            period = median(o, "period_us") or median(l, "period_us")
            over_o, over_l = median(o, "over_period"), median(l, "over_period")
            print(f"| {block} ({number(period, 0)} µs) | {number(median(o, 'mean_us'), 1)} | {number(median(l, 'mean_us'), 1)} "
                  f"| {number(median(o, 'p999_us'), 1)} | {number(median(l, 'p999_us'), 1)} "
                  f"| {number(median(o, 'max_us'), 1)} | {number(median(l, 'max_us'), 1)} "
                  f"| {number(over_o, 0)}{'' if over_o is None else f' of {calls:.0f}'} "
                  f"| {number(over_l, 0)}{'' if over_l is None else f' of {calls:.0f}'} |")
        print()

    if 3 in tables:
        print(f"### Idle ({header['idle_seconds']:g} s) and live (256-sample periods, {header['live_seconds']:g} s, "
              "all on one thread)")
        print()
        print("| N | idle CPU % ours | idle CPU % LSP | live CPU % ours | live CPU % LSP | real time ours | real time LSP "
              "| threads ours | threads LSP | RSS per instance MiB ours | RSS per instance MiB LSP |")
        print("|---|---|---|---|---|---|---|---|---|---|---|")
        alone = get("host", "live", 0)
        print(f"| 0 (host alone) | | | {number(median(alone, 'cpu_pct'))} | | {realtime(alone)} | | | | | |")
        for n in instances:
            cells = [str(n)]
            cells += [number(median(get(p, "idle", n), "cpu_pct"), 3) for p in ("ours", "lsp")]
            cells += [number(median(get(p, "live", n), "cpu_pct")) for p in ("ours", "lsp")]
            cells += [realtime(get(p, "live", n)) for p in ("ours", "lsp")]
            cells += [number(median(get(p, "idle", n), "threads"), 0) for p in ("ours", "lsp")]
            rss = [median(get(p, "idle", n), "rss_per_instance_kb") for p in ("ours", "lsp")]
            cells += [number(None if v is None else v / 1024, 2) for v in rss]
            print("| " + " | ".join(cells) + " |")
        print()
        print("Live CPU includes the host's pacing (row 0). Real time: yes when, in every run, no period's run() "
              "calls took more CPU time than the period (periods late only because the machine woke the thread "
              "late, as it does with no plug-in in row 0, are counted beside); else in how many runs that held, the "
              "periods over in the runs, and the median speed as a multiple of real time. On a virtual machine a "
              "thread's CPU time includes moments the hypervisor held its processor, so a rare period over can be "
              "that. Threads: the process's, with the host's own (the main thread, and "
              "for LSP the worker thread), from the idle runs. RSS per instance: resident memory after N instances "
              "less before the first, over N, from the idle runs; it includes the library's share and the host's "
              "buffers for the instance.")
        print()
        top = max(instances)
        print(f"### Idle threads by name, N = {top}")
        print()
        print("| plug-in | thread name | threads | context switches/s | CPU % |")
        print("|---|---|---|---|---|")
        for plugin in plugins:
            for name, (count, switches, cpu) in thread_groups(get(plugin, "idle", top)).items():
                print(f"| {plugin} | {name} | {number(count, 0)} | {number(switches, 1)} | {number(cpu, 3)} |")
        print()

    noisy = []
    for key, results in runs.items():
        s = spread(results, "cpu_pct")
        if s is not None and s > 0.2:
            noisy.append(f"{key[0]} {' '.join(map(str, key[1:]))}: {100 * s:.0f} %")
    if noisy:
        print("Runs more than 20 % apart (max - min over median CPU): " + "; ".join(noisy) + ".")
        print()
    if failures:
        print("Not measured or suspect:")
        for failure in failures:
            print(f"- {failure}")
        print()


if __name__ == "__main__":
    main()

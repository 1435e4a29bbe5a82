"""The commands the shell tests share. The checking ones print ok:/FAIL:
lines and exit 1 when anything failed.

  python3 -m hostkit signal OUT_WAV SECONDS [--extra-frames N] [--tail SECONDS] [--mono]
  python3 -m hostkit compare LABEL HOST OUTPUT_WAV RENDER_WAV FROM_SECONDS TO_SECONDS LIMIT_DB
                             [--default DEFAULT_RENDER_WAV] [--per-channel] [--float]
      HOST names the output in the report ("Ardour's export"); a negative
      TO_SECONDS is the end; --float also requires 32-bit float samples.
  python3 -m hostkit identical LABEL WAV WAV
  python3 -m hostkit parameters          the parameter ids in host order, one a line
"""

import argparse
import sys

from hostkit import compare, plugin, signals, wav
from hostkit.report import Report


def main(argv):
    parser = argparse.ArgumentParser(prog="python3 -m hostkit", usage=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)

    signal = commands.add_parser("signal")
    signal.add_argument("out")
    signal.add_argument("seconds", type=float)
    signal.add_argument("--extra-frames", type=int, default=0)
    signal.add_argument("--tail", type=float, default=0.0)
    signal.add_argument("--mono", action="store_true")

    comparison = commands.add_parser("compare")
    for name in ("label", "host", "output", "render"):
        comparison.add_argument(name)
    for name in ("from_seconds", "to_seconds", "limit_db"):
        comparison.add_argument(name, type=float)
    comparison.add_argument("--default")
    comparison.add_argument("--per-channel", action="store_true")
    comparison.add_argument("--float", action="store_true")

    same = commands.add_parser("identical")
    for name in ("label", "first", "second"):
        same.add_argument(name)

    commands.add_parser("parameters")
    args = parser.parse_args(argv)

    if args.command == "signal":
        wav.write(args.out, signals.test_signal(args.seconds, args.extra_frames, args.tail, 1 if args.mono else 2),
                  signals.RATE)
        return
    if args.command == "parameters":
        print("\n".join(p.id for p in plugin.parameters()))
        return
    report = Report()
    if args.command == "compare":
        if args.float and wav.subtype(args.output) != "FLOAT":
            report.fail(f"{args.label}: {args.host} holds {wav.subtype(args.output)} samples, expected 32-bit float")
        else:
            compare.compare(report, args.label, args.host, args.output, args.render, args.from_seconds,
                            args.to_seconds, args.limit_db, args.default, args.per_channel)
    else:
        compare.identical(report, args.label, args.first, args.second)
    report.exit()


if __name__ == "__main__":
    main(sys.argv[1:])

#!/usr/bin/env bash
# Writes the seeds of the renderer's input fuzz corpus into the given folder:
# short files in every format and layout the renderer reads, made by sox,
# and the damage streaming writers and cut recordings leave in WAV headers.
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -R -D -n -r 48000 -c 2 -b 16 "$work/s16.wav" synth 0.02 sine 440 sine 660
sox -R -D -n -r 44100 -c 1 -b 24 "$work/m24.wav" synth 0.02 sine 440
sox -R -D -n -r 96000 -c 2 -e floating-point -b 32 "$work/f32.wav" synth 0.01 sine 440
sox -R -D -n -r 8000 -c 1 -b 8 "$work/u8.wav" synth 0.05 sine 440
sox -R -D "$work/s16.wav" "$work/s16.aiff"
sox -R -D "$work/m24.wav" "$work/m24.aifc"
sox -R -D "$work/s16.wav" "$work/s16.flac"
sox -R -D "$work/m24.wav" "$work/m24.flac"
sox -R -D "$work/s16.wav" -C 0 "$work/s16.ogg"
sox -R -D "$work/s16.wav" -C 64 "$work/s16.mp3"
sox -R -D -r 16000 "$work/m24.wav" -C 8 "$work/m16k.mp3"
# VBR, with the LAME header that carries the encoder's delay and padding,
# and a stream whose channels change on the way.
sox -R -D "$work/s16.wav" -C -2 "$work/s16vbr.mp3"
sox -R -D "$work/s16.wav" -c 1 -C -2 "$work/m16vbr.mp3"
cat "$work/s16vbr.mp3" "$work/m16vbr.mp3" > "$work/changes.mp3"
sox -R -D "$work/s16.wav" -t wav - > "$work/streamed.wav"

# The same WAV with the data size a streaming writer or a crash leaves.
python_patch() {
  /usr/bin/python3 - "$@" <<'PY'
import struct, sys
src, dst, size = sys.argv[1], sys.argv[2], int(sys.argv[3], 0)
b = bytearray(open(src, "rb").read())
i = b.find(b"data")
b[i + 4:i + 8] = struct.pack("<I", size)
open(dst, "wb").write(b)
PY
}
python_patch "$work/s16.wav" "$work/placeholder.wav" 0xffffffff
python_patch "$work/s16.wav" "$work/zero.wav" 0
head -c 300 "$work/s16.wav" > "$work/cut.wav"

for f in "$work"/*; do
  cp "$f" "$out/seed_$(basename "$f")"
done

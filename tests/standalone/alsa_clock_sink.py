"""The far end of the test's ALSA playback device: ALSA's file plug-in pipes
the played stream, WAV header first, into this program, which keeps it in a
file and takes it no faster than the stream's own sample rate.

Without it nothing in a machine without sound hardware keeps time: the null
plug-in takes and gives audio as fast as it is asked, so the application's
audio thread would spin a whole core instead of running once a buffer.

Usage: alsa_clock_sink.py OUTPUT_WAV PID_FILE   (the stream on stdin)
Ends when the stream does, that is when the application closes the device."""

import os
import sys
import time

from hostkit import wav

HEADER_SIZE = 44  # RIFF + "fmt " chunk + "data" chunk header, as ALSA writes them


def read_exactly(stream, size):
    data = b""
    while len(data) < size:
        chunk = stream.read(size - len(data))
        if not chunk:
            break
        data += chunk
    return data


def main():
    output_path, pid_path = sys.argv[1:3]
    with open(pid_path, "w") as f:
        f.write(f"{os.getpid()}\n")
    source = sys.stdin.buffer
    header = read_exactly(source, HEADER_SIZE)
    with open(output_path, "wb") as out:
        out.write(header)
        out.flush()
        try:
            _, rate, frame_bytes = wav.stream_format(header)
        except ValueError:
            return
        bytes_per_second = rate * frame_bytes
        started = time.monotonic()
        taken = 0
        while True:
            chunk = source.read1(4096)
            if not chunk:
                break
            out.write(chunk)
            out.flush()
            taken += len(chunk)
            ahead = started + taken / bytes_per_second - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)


if __name__ == "__main__":
    main()

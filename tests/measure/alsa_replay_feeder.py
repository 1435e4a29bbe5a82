"""The far end of the capture test's ALSA device: ALSA's file plug-in reads
what the device records from a pipe, and this writes it there as a
recorder's replay comes in - silence, about as fast as a device would give
it, until GO_FILE appears, then the replay, raw as the device reads it.

ALSA's null plug-in under the file plug-in gives audio as fast as it is
asked, so without the pipe the whole replay would be read before anyone
recorded it. The framework opens the device once to learn what it can do
and closes it again, so a reader that leaves (the write fails) is waited
for again.

Usage: alsa_replay_feeder.py PIPE REPLAY.raw GO_FILE FRAME_BYTES RATE"""

import os
import sys
import time

BLOCK_SECONDS = 0.005


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def main():
    pipe, replay, go = sys.argv[1:4]
    frame_bytes, rate = int(sys.argv[4]), int(sys.argv[5])
    silence = bytes(int(BLOCK_SECONDS * rate) * frame_bytes)
    with open(replay, "rb") as source:
        audio = source.read()
    while True:
        fd = os.open(pipe, os.O_WRONLY)
        try:
            while not os.path.exists(go):
                write_all(fd, silence)
                time.sleep(BLOCK_SECONDS)
            write_all(fd, audio)
            os.close(fd)
            return
        except BrokenPipeError:
            os.close(fd)


if __name__ == "__main__":
    main()

"""WAV files, through libsndfile (python3-soundfile): the one reader the
checks use, whatever wrote the file (the renderer, a host's export, a
stream that ALSA's file plug-in is still writing), and the one writer."""

import io
import struct

import numpy as np
import soundfile


def read(path, unfinished=False):
    """(samples, rate): float64 samples, one row a frame and one column a
    channel, mono files too. UNFINISHED: the file is a stream whose writer
    could not go back to fill in the sizes in its header - ALSA's file
    plug-in writing into a pipe leaves them as for no data, and any stream
    still being written has them wrong - so its data runs to the end of the
    file, as far as it has got."""
    if not unfinished:
        samples, rate = soundfile.read(path, dtype="float64", always_2d=True)
        return samples, rate
    with open(path, "rb") as f:
        data = bytearray(f.read())
    at = _chunks(data).get(b"data")
    if at is None:
        raise ValueError(f"{path}: no WAV data chunk (yet)")
    struct.pack_into("<I", data, 4, len(data) - 8)
    struct.pack_into("<I", data, at + 4, len(data) - at - 8)
    samples, rate = soundfile.read(io.BytesIO(bytes(data)), dtype="float64", always_2d=True)
    return samples, rate


def stream_format(header):
    """(channels, rate, bytes a frame) from the header of a WAV stream that
    arrives through a pipe, so its frames can be read as they come."""
    at = _chunks(header).get(b"fmt ")
    if at is None or len(header) < at + 8 + 16:
        raise ValueError("no WAV fmt chunk in the stream's header")
    channels, rate, _, block_align = struct.unpack_from("<HIIH", header, at + 10)
    return channels, rate, block_align


def _chunks(data):
    """Where each chunk of a RIFF WAVE file starts, by its id; a chunk's
    size is not trusted (an unfinished file's may be anything), only its
    place, which the sizes of the chunks before it give."""
    found = {}
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return found
    at = 12
    while at + 8 <= len(data):
        chunk_id = bytes(data[at:at + 4])
        found.setdefault(chunk_id, at)
        if chunk_id == b"data":
            break
        size = struct.unpack_from("<I", data, at + 4)[0]
        at += 8 + size + (size & 1)
    return found


def subtype(path):
    """libsndfile's name of the sample format: "FLOAT", "PCM_24", ..."""
    return soundfile.info(path).subtype


def write(path, samples, rate):
    """32-bit float, so a comparison is not limited by the file."""
    soundfile.write(path, np.asarray(samples, dtype=np.float32), rate, subtype="FLOAT")

"""What the desktop-scale test reads from a screenshot of the standalone's
window: its size and how finely its editor is drawn.

  scale_probe.py window PNG SCALE -> size=WxH non_uniform_blocks=N blocks=M

The editor lies in the window's bottom-left corner inside a border of one
pixel at 1x, SCALE times that on the screen. Counted there: aligned 2x2
blocks of screen pixels whose four pixels are not all alike. An editor
drawn at 1x and pixel-doubled has none; one drawn at 2x has them along the
edges of its text and knobs.
"""

import sys

import numpy as np
from PIL import Image

EDITOR_WIDTH, EDITOR_HEIGHT = 320, 620
BORDER = 1


def window(path, scale):
    shot = np.asarray(Image.open(path).convert("RGB")).astype(int)
    height, width = shot.shape[:2]
    left = BORDER * scale
    bottom = height - BORDER * scale
    editor = shot[bottom - EDITOR_HEIGHT * scale:bottom, left:left + EDITOR_WIDTH * scale]
    rows, columns = editor.shape[0] // 2 * 2, editor.shape[1] // 2 * 2
    blocks = editor[:rows, :columns].reshape(rows // 2, 2, columns // 2, 2, 3)
    corner = blocks[:, :1, :, :1, :]
    non_uniform = int((blocks != corner).any(axis=(1, 3, 4)).sum())
    print(f"size={width}x{height} non_uniform_blocks={non_uniform} blocks={(rows // 2) * (columns // 2)}")


def main(argv):
    if len(argv) != 4 or argv[1] != "window":
        sys.exit(__doc__)
    window(argv[2], int(argv[3]))


if __name__ == "__main__":
    main(sys.argv)

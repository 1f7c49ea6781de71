#!/usr/bin/python3
"""Writes grid_sample.txt: grid-sampling cases and the results PyTorch's
torch.nn.functional.grid_sample gives for them.

Run with Debian's python3 and its python3-numpy and python3-torch packages:
    /usr/bin/python3 tests/CPU/nodes/goldens/make_grid_sample_goldens.py

The runtime's GridSample takes channels-last data ([N, H, W, C] or
[N, D, H, W, C]) and grids of the same rank as PyTorch's; inputs and results
are written channels-last. Grids are random in [-1.3, 1.3] so that every
padding mode sees coordinates outside the input; random positions do not
land on exact halves, where nearest rounding differs between 4-D and 5-D.

File format, one record per line:
    case <label> mode <0 bilinear|1 nearest> padding <0 zeros|1 border|2 reflection> align <0|1>
    input <dims...> ; <values...>
    grid <dims...> ; <values...>
    expected <dims...> ; <values...>
    end
"""
import os

import numpy as np
import torch
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
RNG = np.random.default_rng(20261214)
MODES = {0: "bilinear", 1: "nearest"}
PADDINGS = {0: "zeros", 1: "border", 2: "reflection"}


def fmt(values):
    return " ".join("%.9g" % v for v in np.asarray(values, dtype=np.float32).ravel())


def record(out, label, mode, padding, align, spatial, out_spatial, channels, batches):
    rank = len(spatial)
    x = RNG.uniform(-2.0, 2.0, size=(batches, channels) + tuple(spatial)).astype(np.float32)
    grid = RNG.uniform(-1.3, 1.3, size=(batches,) + tuple(out_spatial) + (rank,)).astype(np.float32)
    y = F.grid_sample(torch.from_numpy(x), torch.from_numpy(grid), mode=MODES[mode], padding_mode=PADDINGS[padding],
                      align_corners=bool(align)).numpy()
    last = lambda a: np.moveaxis(a, 1, -1)  # channels-first to channels-last
    out.write("case %s mode %d padding %d align %d\n" % (label, mode, padding, align))
    for name, a in (("input", last(x)), ("grid", grid), ("expected", last(y))):
        out.write("%s %s ; %s\n" % (name, " ".join(str(d) for d in a.shape), fmt(a)))
    out.write("end\n")


def main():
    with open(os.path.join(HERE, "grid_sample.txt"), "w") as out:
        out.write("# Written by make_grid_sample_goldens.py (PyTorch %s); do not edit.\n" % torch.__version__)
        for mode in (0, 1):
            for padding in (0, 1, 2):
                for align in (0, 1):
                    tag = "%s_%s_%s" % (MODES[mode], PADDINGS[padding], "align" if align else "edges")
                    record(out, "2d_" + tag, mode, padding, align, (5, 6), (4, 3), 3, 2)
                    record(out, "3d_" + tag, mode, padding, align, (3, 4, 5), (2, 3, 2), 2, 2)


if __name__ == "__main__":
    main()

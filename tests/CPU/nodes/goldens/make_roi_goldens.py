#!/usr/bin/python3
"""Writes roi.txt: region-of-interest cases and the results torchvision's
roi_align and roi_pool give for them.

Run with Debian's python3 and its python3-numpy, python3-torch and
python3-torchvision packages:
    /usr/bin/python3 tests/CPU/nodes/goldens/make_roi_goldens.py

The runtime's RoiAlign and RoiPooling take channels-last maps [N, H, W, C],
regions [K, 4] as (x1, y1, x2, y2) in image units, a batch index per region
and img_size_ratio (image units per map pixel, the same on both axes here),
so torchvision's spatial_scale is 1 / ratio; num_samples_y/x are its
sampling_ratio (0 adaptive). Maps and results are written channels-last.

RoiAlign cases are built to be exact in uint8 as well: every map value is
in_scale * (code + in_offset) and every region corner roi_scale * code, so a
test can quantize them back without loss. RoiPooling regions avoid corners
that land near a half pixel, where rounding would depend on arithmetic order.

File format, one record per line:
    case <label> op <0 align|1 pool> pooled <ph> <pw> ratio <r> samples <s> aligned <0|1>
    quant 5 ; <in scale> <in offset> <roi scale> <out scale> <out offset>   (align only)
    input <dims...> ; <values...>
    rois <dims...> ; <values...>
    batches <dims...> ; <values...>
    expected <dims...> ; <values...>
    end
Offsets are the negated zero points.
"""
import os

import numpy as np
import torch
import torchvision
from torchvision.ops import roi_align, roi_pool

HERE = os.path.dirname(os.path.abspath(__file__))
RNG = np.random.default_rng(20261214)
IN_SCALE, IN_OFFSET, OUT_SCALE, OUT_OFFSET = 0.02, -128, 0.015, -120


def fmt(values):
    return " ".join("%.9g" % v for v in np.asarray(values, dtype=np.float32).ravel())


def align_regions(h, w, ratio, count, roi_scale):
    """Corner codes on the roi_scale grid, one region thinner than a pixel."""
    per_pixel = int(round(ratio / roi_scale))
    codes = []
    for i in range(count):
        if i == count - 1:
            sides = (int(RNG.integers(1, per_pixel)), int(RNG.integers(1, per_pixel)))
        else:
            sides = (int(RNG.integers(per_pixel // 2, int(0.8 * w * per_pixel))),
                     int(RNG.integers(per_pixel // 2, int(0.8 * h * per_pixel))))
        x1 = int(RNG.integers(0, w * per_pixel - sides[0] + 1))
        y1 = int(RNG.integers(0, h * per_pixel - sides[1] + 1))
        codes.append((x1, y1, x1 + sides[0], y1 + sides[1]))
    return np.float32(roi_scale) * np.asarray(codes, dtype=np.float32)


def pool_regions(h, w, ratio, count):
    """Random corners in image units, none within 0.02 pixel of a half."""
    boxes = []
    while len(boxes) < count:
        side_w = RNG.uniform(0.2, 0.8 * (w - 1)) * ratio
        side_h = RNG.uniform(0.2, 0.8 * (h - 1)) * ratio
        x1 = RNG.uniform(0, (w - 1) * ratio - side_w)
        y1 = RNG.uniform(0, (h - 1) * ratio - side_h)
        box = np.asarray([x1, y1, x1 + side_w, y1 + side_h], dtype=np.float32)
        pixels = box.astype(np.float64) / ratio
        if np.all(np.abs(pixels - np.floor(pixels) - 0.5) > 0.02):
            boxes.append(box)
    return np.stack(boxes)


def write_case(out, label, op, pooled, ratio, samples, aligned, x, rois, batches, quant=None):
    boxes = torch.cat([torch.from_numpy(batches.astype(np.float32))[:, None], torch.from_numpy(rois)], dim=1)
    if op == 0:
        y = roi_align(torch.from_numpy(x), boxes, pooled, spatial_scale=1.0 / ratio, sampling_ratio=samples,
                      aligned=bool(aligned))
    else:
        y = roi_pool(torch.from_numpy(x), boxes, pooled, spatial_scale=1.0 / ratio)
    last = lambda a: np.moveaxis(np.asarray(a), 1, -1)  # channels-first to channels-last
    out.write("case %s op %d pooled %d %d ratio %g samples %d aligned %d\n" %
              (label, op, pooled[0], pooled[1], ratio, samples, aligned))
    if quant is not None:
        out.write("quant %d ; %s\n" % (len(quant), " ".join("%.9g" % q for q in quant)))
    for name, a in (("input", last(x)), ("rois", rois), ("batches", batches), ("expected", last(y.numpy()))):
        out.write("%s %s ; %s\n" % (name, " ".join(str(d) for d in a.shape), fmt(a)))
    out.write("end\n")


def align_case(out, label, shape, pooled, ratio, samples, aligned, batches):
    n, c, h, w = shape
    codes = RNG.integers(0, 256, size=shape)
    x = np.float32(IN_SCALE) * (codes + IN_OFFSET).astype(np.float32)
    roi_scale = 0.125 * ratio
    rois = align_regions(h, w, ratio, len(batches), roi_scale)
    write_case(out, label, 0, pooled, ratio, samples, aligned, x, rois, np.asarray(batches, dtype=np.int32),
               (IN_SCALE, IN_OFFSET, roi_scale, OUT_SCALE, OUT_OFFSET))


def pool_case(out, label, shape, pooled, ratio, batches):
    n, c, h, w = shape
    x = RNG.uniform(-5.0, 5.0, size=shape).astype(np.float32)
    rois = pool_regions(h, w, ratio, len(batches))
    write_case(out, label, 1, pooled, ratio, 0, 0, x, rois, np.asarray(batches, dtype=np.int32))


def main():
    with open(os.path.join(HERE, "roi.txt"), "w") as out:
        out.write("# Written by make_roi_goldens.py (torchvision %s); do not edit.\n" % torchvision.__version__)
        # Shapes are (N, C, H, W) as torchvision takes them.
        align_case(out, "align_adaptive", (2, 3, 9, 11), (3, 3), 1.0, 0, 0, [0, 1, 1, 0, 1])
        align_case(out, "align_adaptive_scaled", (2, 4, 10, 8), (2, 4), 4.0, 0, 0, [1, 0, 1, 0])
        align_case(out, "align_fixed_scaled", (2, 2, 9, 9), (5, 5), 2.0, 2, 0, [0, 0, 1, 1, 0])
        align_case(out, "aligned_adaptive", (2, 3, 12, 10), (4, 4), 2.0, 0, 1, [1, 0, 0, 1])
        align_case(out, "aligned_fixed", (2, 5, 8, 8), (3, 2), 0.5, 3, 1, [0, 1, 0, 1, 1])
        align_case(out, "aligned_single_sample", (2, 2, 7, 9), (2, 2), 4.0, 1, 1, [1, 1, 0])
        pool_case(out, "pool", (2, 3, 12, 12), (3, 3), 1.0, [0, 1, 0, 1, 1, 0])
        pool_case(out, "pool_scaled", (2, 2, 16, 13), (2, 5), 2.0, [1, 0, 1, 0])
        pool_case(out, "pool_downscaled", (2, 4, 7, 7), (4, 4), 0.5, [0, 1, 1, 0, 0])


if __name__ == "__main__":
    main()

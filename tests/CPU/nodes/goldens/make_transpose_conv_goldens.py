#!/usr/bin/python3
"""Writes transpose_conv.txt: transposed-convolution cases and the results
PyTorch's conv_transpose2d / conv_transpose3d give for them.

Run with Debian's python3 and its python3-numpy and python3-torch packages:
    /usr/bin/python3 tests/CPU/nodes/goldens/make_transpose_conv_goldens.py

The runtime's operations take NHWC / NDHWC data, weights
[KH, KW, in, out / groups] (2-D) or [KD, KH, KW, in, out] (3-D), and explicit
[before, after] pads per spatial axis. PyTorch pads symmetrically, so each
case runs PyTorch unpadded and maps the pads as a crop of its full result:
output index o reads full index o + before, and indices past the full
result (output padding, or an output taller than the pads reach) hold the
bias alone.

File format, one record per line:
    case <label> <f32|u8> <axes> batches <n> in <c> out <c> groups <g>
    geometry size .. filter .. stride .. dilation .. before .. after .. outpad .. outsize ..
    quant <in scale> <in offset> <w scale> <w offset> <bias kind> <bias scale> <bias offset> <out scale> <out offset>
    input|weights|bias|expected <values...>
    end
Offsets are the negated zero points. Bias kind: none, f32, u8 or i32.
"""
import os

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
RNG = np.random.default_rng(20261214)


def full_to_output(full, before, size):
    """Crops/extends the unpadded result (N, C, *spatial) to `size` per the pads."""
    out = np.zeros(full.shape[:2] + tuple(size), dtype=np.float64)
    src = []
    dst = []
    for axis, n in enumerate(size):
        lo = before[axis]
        hi = min(lo + n, full.shape[2 + axis])
        src.append(slice(lo, hi))
        dst.append(slice(0, max(hi - lo, 0)))
    out[(slice(None), slice(None)) + tuple(dst)] = full[(slice(None), slice(None)) + tuple(src)]
    return out


def transposed(case, x, w, b):
    """x: NHWC real values, w: the runtime's weight layout, b: per output channel."""
    axes = len(case["size"])
    groups = case["groups"]
    xt = torch.from_numpy(np.moveaxis(x, -1, 1).copy())
    if axes == 2:
        wt = torch.from_numpy(np.transpose(w, (2, 3, 0, 1)).copy())  # [in, out/g, KH, KW]
        full = torch.nn.functional.conv_transpose2d(xt, wt, stride=case["stride"], dilation=case["dilation"],
                                                    groups=groups)
    else:
        wt = torch.from_numpy(np.transpose(w, (3, 4, 0, 1, 2)).copy())  # [in, out, KD, KH, KW]
        full = torch.nn.functional.conv_transpose3d(xt, wt, stride=case["stride"], dilation=case["dilation"],
                                                    groups=groups)
    out = full_to_output(full.numpy(), case["before"], case["outsize"])
    shape = [1, -1] + [1] * axes
    out = out + b.reshape(shape)
    return np.moveaxis(out, 1, -1)


def out_size(case):
    sizes = []
    for a in range(len(case["size"])):
        reach = (case["size"][a] - 1) * case["stride"][a] + case["dilation"][a] * (case["filter"][a] - 1) + 1
        sizes.append(reach - case["before"][a] - case["after"][a] + case["outpad"][a] + case.get("extra", [0] * 3)[a])
    return sizes


def case(label, kind, batches, cin, cout, groups, size, filt, stride, before, after, outpad=None, dilation=None,
         bias="f32", extra=None):
    axes = len(size)
    return dict(label=label, kind=kind, batches=batches, cin=cin, cout=cout, groups=groups, size=size, filter=filt,
                stride=stride, before=before, after=after, outpad=outpad or [0] * axes,
                dilation=dilation or [1] * axes, bias=bias, extra=extra or [0] * axes)


CASES = [
    # 2-D float
    case("2d_s1_k3_unpadded", "f32", 1, 3, 4, 1, [4, 5], [3, 3], [1, 1], [0, 0], [0, 0]),
    case("2d_s2_k3_pad1_outpad1_batch2", "f32", 2, 4, 5, 1, [5, 4], [3, 3], [2, 2], [1, 1], [1, 1], [1, 1]),
    case("2d_s3_k4_asymmetric", "f32", 1, 2, 3, 1, [3, 4], [4, 4], [3, 3], [2, 0], [1, 3]),
    case("2d_s2_k4_pad1_decoder", "f32", 1, 8, 4, 1, [5, 5], [4, 4], [2, 2], [1, 1], [1, 1], bias="none"),
    case("2d_s2x3_k3x4_asymmetric_outpad_batch2", "f32", 2, 3, 2, 1, [4, 3], [3, 4], [2, 3], [1, 2], [0, 1], [1, 2]),
    case("2d_unpadded_output_beyond_reach", "f32", 1, 2, 3, 1, [3, 3], [3, 3], [2, 2], [0, 0], [0, 0],
         extra=[2, 1]),
    case("2d_group2_s2_k3", "f32", 2, 4, 6, 2, [4, 5], [3, 3], [2, 2], [1, 0], [1, 1]),
    case("2d_group3_s1_k3", "f32", 1, 6, 3, 3, [4, 4], [3, 3], [1, 1], [0, 0], [0, 0]),
    case("2d_group2_s3_k4_asymmetric", "f32", 1, 4, 4, 2, [3, 3], [4, 4], [3, 3], [0, 2], [1, 0], bias="none"),
    # 2-D uint8
    case("2d_u8_s1_k3_i32bias", "u8", 1, 3, 4, 1, [4, 4], [3, 3], [1, 1], [0, 0], [0, 0], bias="i32"),
    case("2d_u8_s2_k4_asymmetric_batch2_u8bias", "u8", 2, 4, 3, 1, [4, 3], [4, 4], [2, 2], [1, 2], [2, 1],
         bias="u8"),
    case("2d_u8_s3_k3_outpad_nobias", "u8", 1, 2, 5, 1, [3, 3], [3, 3], [3, 3], [1, 1], [1, 1], [2, 1],
         bias="none"),
    case("2d_u8_group2_s2_k3", "u8", 1, 4, 4, 2, [4, 4], [3, 3], [2, 2], [1, 1], [0, 1], bias="i32"),
    # 3-D float
    case("3d_s1_k3_unpadded", "f32", 1, 2, 3, 1, [2, 3, 3], [3, 3, 3], [1, 1, 1], [0, 0, 0], [0, 0, 0]),
    case("3d_s2_k3_asymmetric_outpad_batch2", "f32", 2, 3, 2, 1, [2, 3, 2], [3, 3, 3], [2, 2, 2], [1, 0, 1],
         [0, 1, 1], [1, 1, 0]),
    case("3d_s1x2x3_k2x3x4_dilated", "f32", 1, 2, 2, 1, [3, 2, 2], [2, 3, 4], [1, 2, 3], [1, 1, 0], [0, 1, 2],
         dilation=[2, 1, 1]),
    case("3d_s3_k4_pad1", "f32", 1, 2, 4, 1, [2, 2, 2], [4, 4, 4], [3, 3, 3], [1, 1, 1], [1, 1, 1], bias="none"),
]


def real_values(n):
    return RNG.uniform(-1.0, 1.0, n).astype(np.float32)


def fmt(values):
    if values.dtype.kind == "f":
        return " ".join("%.9g" % v for v in values.ravel())
    return " ".join(str(int(v)) for v in values.ravel())


def write_case(f, c):
    axes = len(c["size"])
    c["outsize"] = out_size(c)
    in_dims = [c["batches"]] + c["size"] + [c["cin"]]
    if axes == 2:
        w_dims = c["filter"] + [c["cin"], c["cout"] // c["groups"]]
    else:
        w_dims = c["filter"] + [c["cin"], c["cout"]]
    n_in = int(np.prod(in_dims))
    n_w = int(np.prod(w_dims))
    lines = []
    if c["kind"] == "f32":
        x = real_values(n_in)
        w = real_values(n_w)
        b = real_values(c["cout"]) if c["bias"] == "f32" else np.zeros(c["cout"], np.float32)
        expected = transposed(c, x.astype(np.float64).reshape(in_dims), w.astype(np.float64).reshape(w_dims),
                              b.astype(np.float64)).astype(np.float32)
        quant = None
        lines += ["input " + fmt(x), "weights " + fmt(w)]
        if c["bias"] != "none":
            lines.append("bias " + fmt(b))
    else:
        in_scale, in_off = 0.02, -118
        w_scale, w_off = 0.011, -131
        x = RNG.integers(0, 256, n_in).astype(np.uint8)
        w = RNG.integers(0, 256, n_w).astype(np.uint8)
        xr = in_scale * (x.astype(np.float64) + in_off)
        wr = w_scale * (w.astype(np.float64) + w_off)
        b_scale, b_off = 0.0, 0
        if c["bias"] == "i32":
            b_scale = np.float32(in_scale) * np.float32(w_scale)
            bq = RNG.integers(-3000, 3000, c["cout"]).astype(np.int32)
            br = float(b_scale) * bq.astype(np.float64)
        elif c["bias"] == "u8":
            b_scale, b_off = 0.03, -128
            bq = RNG.integers(0, 256, c["cout"]).astype(np.uint8)
            br = b_scale * (bq.astype(np.float64) + b_off)
        else:
            bq = None
            br = np.zeros(c["cout"])
        real = transposed(c, xr.reshape(in_dims), wr.reshape(w_dims), br)
        lo, hi = min(real.min(), 0.0), max(real.max(), 0.0)
        out_scale = float(np.float32((hi - lo) / 255.0 + 1e-6))
        out_off = -int(round(-lo / out_scale))
        expected = np.clip(np.round(real / out_scale) - out_off, 0, 255).astype(np.uint8)
        quant = "quant %.9g %d %.9g %d %s %.9g %d %.9g %d" % (in_scale, in_off, w_scale, w_off, c["bias"],
                                                              b_scale, b_off, out_scale, out_off)
        lines += ["input " + fmt(x), "weights " + fmt(w)]
        if bq is not None:
            lines.append("bias " + fmt(bq))
    f.write("case %s %s %d batches %d in %d out %d groups %d\n" % (c["label"], c["kind"], axes, c["batches"],
                                                                    c["cin"], c["cout"], c["groups"]))
    geometry = []
    for key in ("size", "filter", "stride", "dilation", "before", "after", "outpad", "outsize"):
        geometry.append(key + " " + " ".join(str(v) for v in c[key]))
    f.write("geometry " + " ".join(geometry) + "\n")
    if quant:
        f.write(quant + "\n")
    for line in lines:
        f.write(line + "\n")
    f.write("expected " + fmt(expected) + "\n")
    f.write("end\n")


def main():
    path = os.path.join(HERE, "transpose_conv.txt")
    with open(path, "w") as f:
        f.write("# Written by make_transpose_conv_goldens.py (PyTorch %s); do not edit.\n" % torch.__version__)
        for c in CASES:
            write_case(f, c)


if __name__ == "__main__":
    main()

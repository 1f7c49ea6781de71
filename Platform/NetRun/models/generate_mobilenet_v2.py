#!/usr/bin/python3
"""Writes the MobileNet-v2 example models: deterministic weights with their
batch normalisation folded into the convolutions, a float32, a uint8
(per-tensor) and a per-channel variant, and sample inputs. The per-channel
variant has the uint8 variant's activations but int8 convolution weights
with one symmetric scale per output channel, as post-training quantization
writes them; its fully connected layer keeps the uint8 weights.

Each variant is a JSON manifest plus one raw little-endian data file. The
manifest lists every tensor (name, kind, data type, shape, quantization and,
for constants, the byte offset and size in the data file) and every operation
(type, inputs, outputs, parameters) in execution order. Nothing but this script
and numpy is needed to read or rewrite them.

The weights are synthetic: drawn from a fixed seed, with batch-norm statistics
taken from the network's own activations on calibration images so that the
activations keep a trained network's scale through all blocks. The class
scores mean nothing beyond being reproducible.
"""
import argparse
import json
import os
import sys

import numpy as np

FORMAT = "ume-model-manifest"
FORMAT_VERSION = 1
# Inverted residual settings: expansion t, channels c, repeats n, first stride s.
BLOCKS = [(1, 16, 1, 1), (6, 24, 2, 2), (6, 32, 3, 2), (6, 64, 4, 2), (6, 96, 3, 1), (6, 160, 3, 2), (6, 320, 1, 1)]
LAST_CHANNELS = 1280
RELU6_MAX = 6.0
BN_EPSILON = 1e-3
# Input quantization of the uint8 variant: [-1, 1) in steps of 1/128.
INPUT_SCALE = 1.0 / 128.0
INPUT_ZERO_POINT = 128
# The uint8 softmax output encoding the quantized softmax requires.
SOFTMAX_SCALE = 1.0 / 256.0


def make_divisible(value, divisor=8):
    rounded = max(divisor, int(value + divisor / 2) // divisor * divisor)
    if rounded < 0.9 * value:  # never lose more than 10 %
        rounded += divisor
    return rounded


def same_padding(size, kernel, stride):
    """Padding (before, after) that gives ceil(size / stride) outputs."""
    out = (size + stride - 1) // stride
    total = max((out - 1) * stride + kernel - size, 0)
    return total // 2, total - total // 2


def sample_images(count, resolution, seed):
    """Smooth deterministic test pictures in [-1, 1): gradients, rings and a little noise."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:resolution, 0:resolution].astype(np.float32) / resolution
    images = []
    for _ in range(count):
        fx, fy, phase = rng.uniform(1.0, 6.0), rng.uniform(1.0, 6.0), rng.uniform(0, np.pi)
        cx, cy = rng.uniform(0.2, 0.8, size=2)
        rings = np.sin(20.0 * np.hypot(x - cx, y - cy) + phase)
        channels = [
            np.sin(2 * np.pi * fx * x + phase) * np.cos(2 * np.pi * fy * y),
            rings,
            2.0 * (x * y) - 0.5 + 0.3 * rings,
        ]
        image = np.stack(channels, axis=-1) * 0.8 + rng.normal(0, 0.05, (resolution, resolution, 3))
        images.append(np.clip(image, -1.0, 127.0 / 128.0))
    return np.stack(images).astype(np.float32)


def conv2d(x, w, stride, pads):
    """NHWC input, HWIO weights, explicit padding ((top, bottom), (left, right))."""
    kh, kw, cin, cout = w.shape
    xp = np.pad(x, ((0, 0), pads[0], pads[1], (0, 0)))
    n, h, wd, _ = xp.shape
    oh, ow = (h - kh) // stride + 1, (wd - kw) // stride + 1
    out = np.zeros((n * oh * ow, cout), np.float32)
    for i in range(kh):
        for j in range(kw):
            patch = xp[:, i:i + (oh - 1) * stride + 1:stride, j:j + (ow - 1) * stride + 1:stride, :]
            out += patch.reshape(-1, cin) @ w[i, j]
    return out.reshape(n, oh, ow, cout)


def depthwise2d(x, w, stride, pads):
    kh, kw, _, c = w.shape
    xp = np.pad(x, ((0, 0), pads[0], pads[1], (0, 0)))
    n, h, wd, _ = xp.shape
    oh, ow = (h - kh) // stride + 1, (wd - kw) // stride + 1
    out = np.zeros((n, oh, ow, c), np.float32)
    for i in range(kh):
        for j in range(kw):
            out += xp[:, i:i + (oh - 1) * stride + 1:stride, j:j + (ow - 1) * stride + 1:stride, :] * w[i, j, 0]
    return out


class Builder:
    """Builds the float network layer by layer on calibration images, folding
    each batch normalisation as a converter would, and records the ranges the
    uint8 variant is quantized with."""

    def __init__(self, rng, images):
        self.rng = rng
        self.x = images
        self.tensors = []  # dicts: name, kind, dtype, shape, data (float arrays for constants)
        self.ops = []
        self.ranges = {}
        self.add_tensor("input", "input", list(images.shape[1:]))
        self.ranges["input"] = (-1.0, 127.0 / 128.0)
        self.current = "input"

    def add_tensor(self, name, kind, shape, data=None, role=None):
        self.tensors.append({"name": name, "kind": kind, "shape": [1] + list(shape) if kind != "constant" else
                             list(shape), "data": data, "role": role})

    def observe(self, name, value):
        self.ranges[name] = (float(value.min()), float(value.max()))

    def folded_conv(self, name, cout, kernel, stride, depthwise, relu6):
        x = self.x
        cin = x.shape[-1]
        pads = (same_padding(x.shape[1], kernel, stride), same_padding(x.shape[2], kernel, stride))
        if depthwise:
            w = self.rng.normal(0, np.sqrt(2.0 / (kernel * kernel)), (kernel, kernel, 1, cin)).astype(np.float32)
            y = depthwise2d(x, w, stride, pads)
            cout = cin
        else:
            w = self.rng.normal(0, np.sqrt(2.0 / (kernel * kernel * cin)), (kernel, kernel, cin, cout)).astype(
                np.float32)
            y = conv2d(x, w, stride, pads)
        # Batch-norm statistics as training would have left them for these activations.
        mean = y.mean(axis=(0, 1, 2))
        var = y.var(axis=(0, 1, 2))
        gamma = self.rng.uniform(0.6, 1.4, cout).astype(np.float32)
        beta = self.rng.normal(0.3 if relu6 else 0.0, 0.2, cout).astype(np.float32)
        factor = gamma / np.sqrt(var + BN_EPSILON)
        w_folded = (w * factor).astype(np.float32)  # scales the last (output channel) axis
        b_folded = (beta - mean * factor).astype(np.float32)
        y = (y * factor + b_folded).astype(np.float32)

        weights, bias, out = name + "_weights", name + "_bias", name + "_out"
        self.add_tensor(weights, "constant", w_folded.shape, w_folded, "weights")
        self.add_tensor(bias, "constant", b_folded.shape, b_folded, "bias")
        self.add_tensor(out, "activation", y.shape[1:])
        op_type = "DepthWiseConv2d" if depthwise else "Conv2d"
        params = [uint_tensor_param("stride", [stride, stride]),
                  uint_tensor_param("pad_amount", [[pads[0][0], pads[0][1]], [pads[1][0], pads[1][1]]])]
        self.ops.append({"name": name, "type": op_type, "inputs": [self.x_name(), weights, bias], "outputs": [out],
                         "params": params})
        self.observe(out, y)
        self.x, self.current = y, out
        if relu6:
            y = np.clip(y, 0.0, RELU6_MAX)
            act = name + "_relu6"
            self.add_tensor(act, "activation", y.shape[1:])
            self.ops.append({"name": act, "type": "ReluMinMax", "inputs": [out], "outputs": [act],
                             "params": [float_scalar_param("min_value", 0.0),
                                        float_scalar_param("max_value", RELU6_MAX)]})
            self.observe(act, y)
            self.x, self.current = y, act

    def x_name(self):
        return self.current

    def add(self, name, other_name, other_value):
        y = (self.x + other_value).astype(np.float32)
        self.add_tensor(name, "activation", y.shape[1:])
        self.ops.append({"name": name, "type": "ElementWiseAdd", "inputs": [self.current, other_name],
                         "outputs": [name], "params": []})
        self.observe(name, y)
        self.x, self.current = y, name

    def head(self, classes):
        x = self.x
        pooled = x.mean(axis=(1, 2), keepdims=True).astype(np.float32)
        self.add_tensor("pool_out", "activation", pooled.shape[1:])
        self.ops.append({"name": "pool", "type": "PoolAvg2d", "inputs": [self.current], "outputs": ["pool_out"],
                         "params": [uint_tensor_param("filter_size", [x.shape[1], x.shape[2]]),
                                    uint_tensor_param("stride", [1, 1]),
                                    uint_tensor_param("pad_amount", [[0, 0], [0, 0]]),
                                    {"name": "rounding_mode", "scalar": {"data_type": "uint32", "value": 0}}]})
        self.observe("pool_out", pooled)
        cin = x.shape[-1]
        w = self.rng.normal(0, np.sqrt(1.0 / cin), (classes, cin)).astype(np.float32)
        b = self.rng.normal(0, 0.05, classes).astype(np.float32)
        logits = (pooled.reshape(-1, cin) @ w.T + b).astype(np.float32)
        self.add_tensor("logits_weights", "constant", w.shape, w, "weights")
        self.add_tensor("logits_bias", "constant", b.shape, b, "bias")
        # The logits are an output too: their uint8 encoding is fine-grained
        # where the probabilities of 1000 classes round to a few steps.
        self.add_tensor("logits", "output", [classes])
        self.ops.append({"name": "logits", "type": "FullyConnected",
                         "inputs": ["pool_out", "logits_weights", "logits_bias"], "outputs": ["logits"],
                         "params": []})
        self.observe("logits", logits)
        self.add_tensor("probabilities", "output", [classes])
        self.ops.append({"name": "softmax", "type": "Softmax", "inputs": ["logits"], "outputs": ["probabilities"],
                         "params": []})
        self.ranges["probabilities"] = (0.0, 1.0)


def uint_tensor_param(name, values):
    array = np.asarray(values, dtype=np.uint32)
    return {"name": name, "tensor": {"data_type": "uint32", "shape": list(array.shape),
                                     "values": array.flatten().tolist()}}


def float_scalar_param(name, value):
    return {"name": name, "scalar": {"data_type": "float32", "value": value}}


def build_float_network(width, resolution, classes, images, seed):
    rng = np.random.default_rng(seed)
    b = Builder(rng, images)
    b.folded_conv("conv_0", make_divisible(32 * width), 3, 2, False, True)
    index = 1
    for t, c, n, s in BLOCKS:
        cout = make_divisible(c * width)
        for i in range(n):
            stride = s if i == 0 else 1
            cin = b.x.shape[-1]
            shortcut_name, shortcut_value = b.current, b.x
            prefix = "block_%d" % index
            if t != 1:
                b.folded_conv(prefix + "_expand", cin * t, 1, 1, False, True)
            b.folded_conv(prefix + "_depthwise", None, 3, stride, True, True)
            b.folded_conv(prefix + "_project", cout, 1, 1, False, False)
            if stride == 1 and cin == cout:
                b.add(prefix + "_add", shortcut_name, shortcut_value)
            index += 1
    b.folded_conv("conv_last", LAST_CHANNELS if width <= 1.0 else make_divisible(LAST_CHANNELS * width), 1, 1,
                  False, True)
    b.head(classes)
    return b


def quant_params(lo, hi):
    lo, hi = min(lo, 0.0), max(hi, 0.0)
    if hi - lo < 1e-6:
        hi = lo + 1e-6
    scale = (hi - lo) / 255.0
    zero_point = int(np.clip(round(-lo / scale), 0, 255))
    return float(np.float32(scale)), zero_point


def activation_quantization(builder):
    """Per-tensor (scale, zero point) of every activation of the uint8 variant."""
    q = {"input": (INPUT_SCALE, INPUT_ZERO_POINT), "probabilities": (SOFTMAX_SCALE, 0)}
    for name, (lo, hi) in builder.ranges.items():
        if name not in q:
            q[name] = quant_params(lo, hi)
    for op in builder.ops:
        # A clamp does not requantize: its input shares its output's encoding,
        # so the convolution before it saturates exactly at the clamp bounds.
        if op["type"] == "ReluMinMax":
            q[op["inputs"][0]] = q[op["outputs"][0]]
        # The pooled mean stays within its input's range: keep the encoding.
        if op["type"] == "PoolAvg2d":
            q[op["outputs"][0]] = q[op["inputs"][0]]
    return q


def quantize_uint8(values, scale, zero_point):
    return np.clip(np.round(values / scale) + zero_point, 0, 255).astype(np.uint8)


def quantize_int8_per_channel(values):
    """Symmetric int8 with one scale per output channel (the last axis): the
    channel's largest magnitude maps to 127."""
    flat = values.reshape(-1, values.shape[-1])
    peak = np.abs(flat).max(axis=0)
    scales = np.where(peak > 0, peak / 127.0, 1.0).astype(np.float32)
    q = np.clip(np.round(values / scales), -127, 127).astype(np.int8)
    return q, scales


# Variants: (file suffix, activations quantized, convolution weights per channel, description).
VARIANTS = [("float", False, False, "float32"),
            ("uint8", True, False, "uint8 per-tensor quantization"),
            ("per_channel", True, True,
             "uint8 activations, int8 convolution weights with symmetric per-channel scales")]


def write_variant(path_stem, model_name, builder, variant, resolution, classes, width):
    _, quantized, per_channel, description = variant
    data = bytearray()
    q = activation_quantization(builder) if quantized else {}
    consumers = {}
    for op in builder.ops:
        for i, name in enumerate(op["inputs"]):
            consumers[name] = (op, i)
    tensors = []
    for t in builder.tensors:
        entry = {"name": t["name"], "kind": t["kind"], "shape": t["shape"]}
        if t["kind"] != "constant":
            if quantized:
                scale, zp = q[t["name"]]
                entry["data_type"] = "ufixed_point_8"
                entry["quantization"] = {"scale": scale, "zero_point": zp}
            else:
                entry["data_type"] = "float32"
            tensors.append(entry)
            continue
        values = t["data"]
        op, _ = consumers[t["name"]]
        if not quantized:
            raw = values.astype("<f4").tobytes()
            entry["data_type"] = "float32"
        elif t["role"] == "weights" and per_channel and op["type"] != "FullyConnected":
            weights_q, scales = quantize_int8_per_channel(values)
            raw = weights_q.tobytes()
            entry["data_type"] = "sfixed_point_8"
            entry["quantization"] = {"axis": len(values.shape) - 1, "scales": scales.tolist(),
                                     "zero_points": [0] * len(scales)}
        elif t["role"] == "weights":
            scale, zp = quant_params(float(values.min()), float(values.max()))
            raw = quantize_uint8(values, scale, zp).tobytes()
            entry["data_type"] = "ufixed_point_8"
            entry["quantization"] = {"scale": scale, "zero_point": zp}
        else:
            # Bias on the accumulator's scale: input scale times weight scale
            # (of its channel, for per-channel weights).
            weights = next(x for x in tensors if x["name"] == op["inputs"][1])
            input_scale = np.float32(q[op["inputs"][0]][0])
            if "scales" in weights["quantization"]:
                bias_scales = (input_scale * np.asarray(weights["quantization"]["scales"], np.float32)).astype(
                    np.float32)
                entry["quantization"] = {"axis": 0, "scales": bias_scales.tolist(),
                                         "zero_points": [0] * len(bias_scales)}
            else:
                bias_scales = np.float32(input_scale * np.float32(weights["quantization"]["scale"]))
                entry["quantization"] = {"scale": float(bias_scales), "zero_point": 0}
            raw = np.round(values / bias_scales).astype("<i4").tobytes()
            entry["data_type"] = "int32"
        while len(data) % 16:
            data.append(0)
        entry["offset"] = len(data)
        entry["size"] = len(raw)
        data += raw
        tensors.append(entry)

    ops = []
    for op in builder.ops:
        entry = dict(op)
        if quantized and op["type"] == "PoolAvg2d":
            # Padding counts toward the mean in the uint8 average pool; here
            # there is none, so both encodings of the flag agree.
            entry = dict(op, params=op["params"] + [{"name": "count_pad_for_edges",
                                                      "scalar": {"data_type": "bool8", "value": 1}}])
        ops.append(entry)

    manifest = {
        "format": FORMAT,
        "version": FORMAT_VERSION,
        "model": model_name,
        "description": "MobileNet-v2 width %.2f, %dx%d input, %d classes, %s; synthetic deterministic weights, "
                       "batch normalisation folded" % (width, resolution, resolution, classes,
                                                        description),
        "data_file": os.path.basename(path_stem) + ".bin",
        "byte_order": "little",
        "graphs": [{"name": "mobilenet_v2", "inputs": ["input"], "outputs": ["probabilities", "logits"],
                    "tensors": tensors, "operations": ops}],
    }
    with open(path_stem + ".bin", "wb") as f:
        f.write(data)
    with open(path_stem + ".json", "w") as f:
        json.dump(manifest, f, indent=1)
        f.write("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--width", type=float, required=True)
    parser.add_argument("--resolution", type=int, required=True)
    parser.add_argument("--classes", type=int, default=1000)
    parser.add_argument("--calibration-images", type=int, default=4)
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--name", required=True, help="file stem, such as mobilenet_v2_1.0_224")
    parser.add_argument("--out-dir", required=True)
    args = parser.parse_args()

    os.makedirs(args.out_dir, exist_ok=True)
    calibration = sample_images(args.calibration_images, args.resolution, args.seed)
    builder = build_float_network(args.width, args.resolution, args.classes, calibration, args.seed + 1)
    stem = os.path.join(args.out_dir, args.name)
    for variant in VARIANTS:
        suffix = "_" + variant[0]
        write_variant(stem + suffix, args.name + suffix, builder, variant, args.resolution, args.classes, args.width)

    # One sample file per variant, so that every variant's files follow one
    # naming pattern; both quantized variants encode the input alike.
    sample = sample_images(1, args.resolution, args.seed + 100)
    for name, quantized, _, _ in VARIANTS:
        if quantized:
            quantize_uint8(sample, INPUT_SCALE, INPUT_ZERO_POINT).tofile(stem + "_sample_%s.raw" % name)
        else:
            sample.astype("<f4").tofile(stem + "_sample_%s.raw" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Writes the graph API fuzzer's seeds: the input-hardening regression cases
in the fuzzer's byte format (see GraphApiFuzzer.cpp), plus a plain working
graph; and, given a second directory, the seeds of its differential mode
(see DifferentialGraphs.cpp).
Run: /usr/bin/python3 tests/fuzz/write_seeds.py tests/fuzz/seeds tests/fuzz/diff-seeds"""
import random
import struct
import sys
from pathlib import Path

# Table positions in GraphApiFuzzer.cpp.
APP_WRITE, APP_READ, NATIVE, STATIC, NULL_TYPE, APP_READWRITE = range(6)
F32, U8Q = 0, 1
ENC_NONE, ENC_SCALE, ENC_AXIS, ENC_BW_AXIS = range(4)
RELU, ADD = 0, 1
RAW = 0x80  # selector: a raw word follows


def word(value):
    return struct.pack("<I", value)


def tensor(ttype, dims, dtype=F32, encoding=ENC_NONE, quant=0, count=0, data=b"", version=None, mem=None,
           raw_type=None):
    """quant: the quantization selector (0x80: `count` follows as a word;
    0x40: null arrays)."""
    out = bytes([0]) if version is None else bytes([RAW]) + word(version)
    out += bytes([ttype]) if raw_type is None else bytes([RAW]) + word(raw_type)
    out += bytes([dtype])
    out += bytes([0]) if mem is None else bytes([RAW]) + word(mem)
    out += bytes([len(dims)]) + bytes(d - 1 for d in dims)
    out += bytes([encoding, quant]) + (word(count) if quant & RAW else b"")
    if encoding in (ENC_AXIS, ENC_BW_AXIS):
        out += bytes([1])  # axis
    if ttype == STATIC:
        out += bytes([1]) + data
    return out


def node(op, inputs, outputs, version_ok=True):
    out = bytes([op, 0, len(inputs)]) + bytes(inputs) + bytes([len(outputs) - 1]) + bytes(outputs)
    return out + (bytes([1]) if version_ok else bytes([0]) + word(0x80000000)) + bytes([0])


def execute(inputs, outputs):
    out = bytes([len(inputs)])
    for i in inputs:
        out += bytes([i, 1])
    out += bytes([len(outputs)])
    for i in outputs:
        out += bytes([i, 1])
    return out


def graph(tensors, nodes, executes):
    return bytes([len(tensors) - 1]) + b"".join(tensors) + bytes([len(nodes) - 1]) + b"".join(nodes) + b"".join(executes)


SEEDS = {
    "relu": graph([tensor(APP_WRITE, [4]), tensor(APP_READ, [4])], [node(RELU, [0], [1])],
                  [execute([0], [1]), execute([0], [1])]),
    "enum-past-range": graph([tensor(APP_WRITE, [4], mem=0x80000000), tensor(APP_READ, [4])],
                             [node(RELU, [0], [1], version_ok=False)], [execute([0], [1])]),
    "input-twice": graph([tensor(APP_WRITE, [4]), tensor(APP_WRITE, [4]), tensor(APP_READ, [4]),
                          tensor(APP_READ, [4])], [node(RELU, [0], [2]), node(RELU, [1], [3])],
                         [execute([0, 1], [2, 3]), execute([0, 0], [2, 3])]),
    "undefined-type": graph([tensor(APP_WRITE, [4], raw_type=0x7FFFFFFF), tensor(APP_READ, [4])],
                            [node(RELU, [0], [1])], [execute([0], [1])]),
    # Input 0x80 | 0: the record of tensor 0 changed (2: another tensor's id).
    "record-disagrees": graph([tensor(STATIC, [4, 3], data=bytes(48)), tensor(NATIVE, [1]), tensor(APP_READ, [1])],
                              [bytes([RELU, 0, 1, 0x81, 2, 0, 0, 1, 1, 0]), node(RELU, [1], [2])],
                              [execute([], [2])]),
    "per-axis-null": graph([tensor(APP_WRITE, [2, 3], dtype=U8Q, encoding=ENC_BW_AXIS, quant=RAW | 0x40,
                                   count=0x10000001), tensor(APP_READ, [2, 3])], [node(RELU, [0], [1])], [execute([0], [1])]),
    "no-finalize": graph([tensor(APP_WRITE, [4]), tensor(APP_READ, [4])], [node(RELU, [2], [1])], [execute([], [])]),
}


# The records-from-bytes graphs above start with mode byte 0; a graph
# composed from an op template starts with mode 1, the op's position in the
# backend's list (16-bit), the template's position, the mutation count and
# the chaining byte (0: a second node follows). One seed per listed op type
# runs every op's tested config unchanged (the backend lists 134).
OP_TYPES_LISTED = 134


def template_graph(op, template=0, mutations=b"", chain=1):
    count = len(mutations) // 2
    return bytes([1, op & 0xFF, op >> 8, template, count]) + mutations + bytes([chain])


# The differential mode reads: the pair's op, a word seeding the tensor
# data, then the op's fields in the order DifferentialGraphs.cpp draws them.
# A float/uint8 selector of 1 is float, 0 uint8; a float style of 0 draws
# multiples of 1/8, 1 any mantissa in [-4, 4), 2 a wide range of
# magnitudes, 0x18 added sprinkles NaN, inf and -0. An 8-bit operand takes a
# scale index and a zero point.
CONV, DEPTHWISE, FC, POOL_MAX, POOL_AVG, DIFF_ADD, SOFTMAX, DIFF_RELU, RELU_MIN_MAX = range(9)
FLOAT, UINT8 = 1, 0


def diff(op, seed, *fields):
    return bytes([op]) + word(seed) + bytes(fields)


def conv(dtype, style, h, w, k, s, pads, channels, groups=1, dilation=0, bias=1, app_bias=0):
    shape = 1 if groups == 1 else 0
    q = [3, 128] if dtype == UINT8 else []
    fields = [dtype, style, shape] + ([groups - 2] if groups > 1 else [])
    fields += [h - 1, w - 1, k - 1, k - 1, s - 1, s - 1, dilation] + pads + [c - 1 for c in channels] + [bias]
    fields += q + q + ([1] if dtype == UINT8 and bias else []) + q + [app_bias]
    return fields


def pool(dtype, style, h, w, k, s, pads, ceil, channels):
    q = [3, 100] if dtype == UINT8 else []
    return [dtype, style, h - 1, w - 1, k - 1, k - 1, (s - 1) | (s - 1) << 3, pads, ceil, 0, channels - 1] + q


DIFF_SEEDS = {
    "conv-float": diff(CONV, 1, *conv(FLOAT, 0, 5, 6, 3, 1, [1, 1, 1, 1], [3, 4])),
    "conv-float-strided": diff(CONV, 2, *conv(FLOAT, 1, 8, 7, 3, 2, [0, 1, 1, 0], [2, 5], dilation=1, app_bias=1)),
    "conv-float-grouped": diff(CONV, 3, *conv(FLOAT, 0, 6, 6, 2, 1, [0, 0, 0, 0], [2, 2], groups=3)),
    "conv-float-nan": diff(CONV, 4, *conv(FLOAT, 0x18, 4, 4, 2, 1, [0, 0, 0, 0], [2, 3])),
    "conv-uint8": diff(CONV, 5, *conv(UINT8, 0, 6, 5, 3, 1, [1, 1, 1, 1], [3, 4])),
    "depthwise-float": diff(DEPTHWISE, 6, *conv(FLOAT, 1, 7, 7, 3, 1, [1, 1, 1, 1], [4, 2])),
    "depthwise-uint8": diff(DEPTHWISE, 7, *conv(UINT8, 0, 5, 5, 3, 2, [1, 1, 1, 1], [5, 1])),
    # depth, units, shape (rank 2), the leading dim, bias
    "fc-float": diff(FC, 8, FLOAT, 1, 11, 6, 1, 2, 1),
    "fc-float-keep-dims": diff(FC, 9, FLOAT, 0, 7, 4, 0x32, 1, 2, 1, 1),
    "fc-uint8": diff(FC, 10, UINT8, 0, 9, 5, 1, 3, 1, 3, 120, 4, 128, 2, 130),
    "pool-max-float-4": diff(POOL_MAX, 11, *pool(FLOAT, 1, 6, 6, 3, 2, 0x05, 0, 4)),
    "pool-max-float-3": diff(POOL_MAX, 12, *pool(FLOAT, 0, 7, 5, 2, 2, 0x00, 1, 3)),
    "pool-max-uint8-ceil": diff(POOL_MAX, 13, *pool(UINT8, 0, 5, 5, 3, 3, 0x55, 1, 8)),
    "pool-avg-float": diff(POOL_AVG, 14, *pool(FLOAT, 1, 6, 6, 2, 2, 0, 0, 5)),
    "pool-avg-uint8": diff(POOL_AVG, 15, *pool(UINT8, 0, 7, 7, 3, 2, 0, 1, 4)),
    # rank selector (2 + r % 4), dims, then the operands
    "add-float": diff(DIFF_ADD, 16, FLOAT, 1, 1, 2, 3),
    "add-float-rank-4": diff(DIFF_ADD, 17, FLOAT, 2, 2, 1, 2, 4),
    "add-uint8": diff(DIFF_ADD, 18, UINT8, 0, 1, 3, 4, 3, 120, 4, 128, 3, 125),
    "softmax-float": diff(SOFTMAX, 19, FLOAT, 1, 1, 2, 9, 0),
    "softmax-uint8": diff(SOFTMAX, 20, UINT8, 0, 2, 1, 2, 7, 3, 128, 1),
    "relu-uint8": diff(DIFF_RELU, 21, 1, 3, 4, 3, 120),
    "relu-min-max-uint8": diff(RELU_MIN_MAX, 22, 2, 2, 3, 4, 5, 3, 100, 2, 1),
}


# Pairs drawn at random (from a fixed seed, so the files never change): the
# op cycles, every other byte is arbitrary, as every byte string is a pair.
DRAWN_PAIRS = 270


def drawn_pairs():
    rng = random.Random(20240)
    return {f"pair-{i:03d}": bytes([i % 9]) + bytes(rng.randrange(256) for _ in range(47)) for i in range(DRAWN_PAIRS)}


def main():
    target = Path(sys.argv[1])
    target.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (target / name).write_bytes(bytes([0]) + data)
    for op in range(OP_TYPES_LISTED):
        (target / f"op-{op:03d}").write_bytes(template_graph(op))
    if len(sys.argv) > 2:
        diff_target = Path(sys.argv[2])
        diff_target.mkdir(parents=True, exist_ok=True)
        for name, data in {**DIFF_SEEDS, **drawn_pairs()}.items():
            (diff_target / name).write_bytes(data)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes the graph API fuzzer's seeds: the input-hardening regression cases
in the fuzzer's byte format (see GraphApiFuzzer.cpp), plus a plain working
graph. Run: /usr/bin/python3 tests/fuzz/write_seeds.py tests/fuzz/seeds"""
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


def main():
    target = Path(sys.argv[1])
    target.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (target / name).write_bytes(bytes([0]) + data)
    for op in range(OP_TYPES_LISTED):
        (target / f"op-{op:03d}").write_bytes(template_graph(op))


if __name__ == "__main__":
    main()

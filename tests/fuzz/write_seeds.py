#!/usr/bin/python3
"""Writes the graph API fuzzer's seeds: the input-hardening regression cases
in the fuzzer's byte format (see GraphApiFuzzer.cpp), plus a plain working
graph, a graph per listed op type and the call-order walks; and, given a second directory, the seeds of its differential mode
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


# A call-order walk (CallOrderWalker.hpp) starts with mode 3, then the graph:
# its form, the first template's position (16-bit; among every template, or
# for the READWRITE forms among the unary ones), the follower's position
# among the unary templates taking its data type (chain, side when the
# first input is the application's, READWRITE loop), a word seeding the
# second value set, and the setup bits; then the steps, each a kind and its
# argument bytes.
ORDER = 3
SINGLE, CHAIN, SIDE, RW_LOOP, RW_INPUT = range(5)
CALLBACK_MODE, HOLD_BACK, OTHER_COPY = 1, 2, 4
FINALIZE, EXECUTE, REFUSED, ADD_NODES, CALLBACK = range(5)
FRESH, LAST_BUFFERS, OUTPUT_ON_INPUT, SLACK = range(4)
(ADD_NODE_OWN, FINALIZE_OWN, GRAPH_TENSOR_OWN, CONTEXT_TENSOR_OWN, FREE_OWN, EXECUTE_OTHER, FINALIZE_OTHER,
 GRAPH_TENSOR_OTHER, FREE_OTHER, RETURN_FAILURE) = range(10)
(NULL_ARRAYS, INPUT_TWICE, OUTPUT_MISSING, UNKNOWN_ID, SHORT_INPUT, SHORT_OUTPUT, NO_OUTPUT_BUFFER,
 UNKNOWN_TYPE) = range(8)
F32_CODE, U8Q_CODE = 0x232, 0x408


def op_templates():
    """The templates in the order the fuzzer holds them: by op type, then
    as written; each (op type, [(type, data type, dims)] inputs, outputs,
    param count)."""
    text = (Path(__file__).parent / "target" / "OpTemplates.inc").read_text()
    text = text.split('R"ume(', 1)[1].split(')ume"', 1)[0]
    by_op = {}
    current = None
    for line in text.splitlines():
        fields = line.split()
        if not fields:
            continue
        if fields[0] == "op":
            current = (fields[2], [], [], [0])
        elif fields[0] in ("S", "P"):
            current[3][0] += 1
        elif fields[0] in ("I", "O"):
            rank = int(fields[4])
            entry = (int(fields[2]), int(fields[3], 16), tuple(int(d) for d in fields[5:5 + rank]))
            (current[1] if fields[0] == "I" else current[2]).append(entry)
        elif fields[0] == "end":
            by_op.setdefault(current[0], []).append((current[0], current[1], current[2], current[3][0]))
    return [t for op in sorted(by_op) for t in by_op[op]]


TEMPLATES = op_templates()
UNARY = [t for t in TEMPLATES if len(t[1]) == 1 and len(t[2]) == 1 and t[1][0][1:] == t[2][0][1:] and t[3] == 0]


def template_at(op, data_type, among=TEMPLATES):
    return next(i for i, t in enumerate(among) if t[0] == op and t[1] and t[1][0][1] == data_type)


def follower_at(op, data_type):
    return [t for t in UNARY if t[1][0][1] == data_type].index(UNARY[template_at(op, data_type, UNARY)])


def order(form, first, follower=None, setup=0, steps=(), seed=7):
    """`first` and `follower` are (op type, data type) pairs."""
    among = UNARY if form in (RW_LOOP, RW_INPUT) else TEMPLATES
    at = template_at(*first, among)
    out = bytes([ORDER, form, at & 0xFF, at >> 8])
    if follower is not None:
        out += bytes([follower_at(*follower)])
    return out + word(seed) + bytes([setup]) + b"".join(steps)


def finalize(profiled=False):
    return bytes([FINALIZE, int(profiled)])


def execute(values=0, buffers=FRESH, profiled=False, two_buffers=False, fill_ones=False):
    return bytes([EXECUTE, values | buffers << 1 | profiled << 3 | two_buffers << 4 | fill_ones << 5])


def refused(kind):
    return bytes([REFUSED, kind])


def add_nodes():
    return bytes([ADD_NODES])


def callback(action, after=0, values=0):
    return bytes([CALLBACK, action | after << 4, values])


NEG, ABS = ("ElementWiseNeg", F32_CODE), ("ElementWiseAbs", F32_CODE)
CONV = ("Conv2d", F32_CODE)
CB = CALLBACK_MODE

ORDER_SEEDS = {
    # Calls from the node callback into the running graph's own API, and
    # into another copy's.
    **{f"order-callback-{name}": order(CHAIN, NEG, ABS, CB | OTHER_COPY, [finalize(), callback(action), execute()])
       for name, action in [("add-node", ADD_NODE_OWN), ("finalize", FINALIZE_OWN),
                            ("graph-tensor", GRAPH_TENSOR_OWN), ("context-tensor", CONTEXT_TENSOR_OWN),
                            ("free", FREE_OWN), ("execute-other", EXECUTE_OTHER),
                            ("finalize-other", FINALIZE_OTHER), ("graph-tensor-other", GRAPH_TENSOR_OTHER),
                            ("return-failure", RETURN_FAILURE)]},
    "order-callback-add-node-last": order(SIDE, NEG, NEG, CB, [finalize(), callback(ADD_NODE_OWN, after=1)]),
    "order-callback-finalize-profiled": order(RW_LOOP, NEG, ABS, CB, [finalize(), callback(FINALIZE_OWN, 1, 0x08)]),
    "order-callback-free-other": order(SINGLE, NEG, None, CB | OTHER_COPY,
                                       [finalize(), callback(EXECUTE_OTHER), callback(FREE_OTHER),
                                        callback(EXECUTE_OTHER), execute(1)]),
    # READWRITE context tensors: one buffer, two, input only, last buffers.
    "order-readwrite-two-buffers": order(RW_LOOP, NEG, ABS, 0, [finalize(), execute(two_buffers=True)]),
    "order-readwrite-two-buffers-profiled": order(RW_LOOP, ABS, NEG, 0,
                                                  [finalize(), execute(1, profiled=True, two_buffers=True)]),
    "order-readwrite-shared": order(RW_LOOP, NEG, NEG, 0, [finalize(), execute(), execute(1, LAST_BUFFERS)]),
    "order-readwrite-last-buffers": order(RW_LOOP, NEG, ABS, 0,
                                          [finalize(), execute(two_buffers=True), execute(1, LAST_BUFFERS)]),
    "order-readwrite-input": order(RW_INPUT, NEG, None, 0, [finalize(), execute(), execute(1, SLACK)]),
    # Finalize again.
    "order-finalize-twice": order(CHAIN, NEG, ABS, 0, [finalize(), execute(), finalize(), execute(1)]),
    "order-finalize-twice-unrun": order(SINGLE, CONV, None, 0, [finalize(), finalize(True), execute(profiled=True)]),
    "order-finalize-twice-callback": order(SIDE, NEG, ABS, CB, [finalize(), finalize(), callback(RETURN_FAILURE)]),
    # Nodes added after a finalize.
    "order-add-after-finalize": order(CHAIN, NEG, ABS, HOLD_BACK,
                                      [finalize(), add_nodes(), execute(), finalize(), execute(1)]),
    "order-add-after-run": order(SIDE, NEG, NEG, HOLD_BACK, [finalize(), execute(), add_nodes(), finalize(), execute()]),
    "order-add-before-finalize": order(CHAIN, NEG, ABS, HOLD_BACK, [add_nodes(), finalize(), execute()]),
    "order-empty-finalize": order(SINGLE, NEG, None, HOLD_BACK, [finalize(), add_nodes(), finalize(), execute()]),
    # Changed and shared buffers.
    "order-buffers": order(SINGLE, CONV, None, 0,
                           [finalize(), execute(), execute(1, LAST_BUFFERS), execute(0, SLACK), execute(1, FRESH, True)]),
    "order-output-on-input": order(SINGLE, NEG, None, 0, [finalize(), execute(0, OUTPUT_ON_INPUT), execute(1)]),
    # A refused execute, then a good one.
    **{f"order-refused-{kind}": order(CHAIN, NEG, ABS, 0, [finalize(), refused(kind), execute(kind & 1)])
       for kind in range(8)},
    "order-unfinalized": order(SINGLE, NEG, None, 0, [execute(), finalize(), execute()]),
}


# The differential mode reads: the pair's op, a word seeding the tensor
# data, then the op's fields in the order DifferentialGraphs.cpp draws them.
# A float/uint8 selector of 1 is float, 0 uint8. A float style of 0 draws
# multiples of 1/8, 1 any mantissa in [-4, 4), 2 a wide range of
# magnitudes; SPECIALS added sprinkles NaN, inf and -0, SUBNORMALS
# subnormals (a style byte is read as a whole: 0x60 + 1 is mode 1). An
# 8-bit operand takes a scale index and a zero point.
CONV, DEPTHWISE, FC, POOL_MAX, POOL_AVG, DIFF_ADD, SOFTMAX, DIFF_RELU, RELU_MIN_MAX, RELU6 = range(10)
OP_PAIRS = 10
FLOAT, UINT8 = 1, 0
SPECIALS, SUBNORMALS = 0x18, 0x60
# 8-bit bias kinds: int32, 32-bit fixed point read as it is, the same with
# a scale of its own, 8-bit fixed point.
BIAS_INT32, BIAS_SQ32_RAW, BIAS_SQ32, BIAS_UQ8 = range(4)
# Positions in the activation bounds table.
BOUND = {0.0: 0, 6.0: 1, -1.0: 2, 1.0: 3, 0.5: 4, -6.0: 5, 3.0: 6, 100.0: 7, -0.25: 8, 0.1: 9, "nan": 10, 2.5: 11}


def diff(op, seed, *fields):
    return bytes([op]) + word(seed) + bytes(fields)


def style(mode, specials=False, subnormals=False):
    """The style byte: `mode` plus the flags, kept on the same mode."""
    flags = (SPECIALS if specials else 0) | (SUBNORMALS if subnormals else 0)
    return next(b for b in range(256) if b % 3 == mode and b & (SPECIALS | SUBNORMALS) == flags)


def conv(dtype, mode, h, w, k, s, pads, channels, groups=1, dilation=0, bias=1, app_bias=0, bias_kind=BIAS_INT32,
         signed=False, signed_app=False, zero_point=128, out_scale=3, **flags):
    shape = 1 if groups == 1 else 0
    q = [3, 128] if dtype == UINT8 else []
    fields = [dtype, style(mode, **flags), shape] + ([groups - 2] if groups > 1 else [])
    fields += [h - 1, w - 1, k - 1, k - 1, s - 1, s - 1, dilation] + pads + [c - 1 for c in channels] + [bias]
    fields += q + ([3, zero_point] if dtype == UINT8 else []) + ([bias_kind] if dtype == UINT8 and bias else [])
    fields += [out_scale, 128] if dtype == UINT8 else []
    return fields + [app_bias | (2 if signed_app else 0) | (4 if signed else 0)]


def fc(dtype, mode, depth, units, leading, bias=1, app_bias=0, bias_kind=BIAS_INT32, **flags):
    q = [3, 120] if dtype == UINT8 else []
    fields = [dtype, style(mode, **flags), depth - 1, units - 1, 1, leading - 1, bias]
    return fields + q + ([4, 128] if dtype == UINT8 else []) + ([bias_kind] if dtype == UINT8 and bias else []) + (
        [2, 130] if dtype == UINT8 else []) + [app_bias]


def geometry(h, w, k, s, pads, ceil, wide=False):
    """The pool geometry bytes; `pads` two bits each, top, bottom, left, right."""
    stride = next(b for b in range(64) if b % k == s - 1 and (b >> 3) % k == s - 1)
    return [h - 1, w - 1, k - 1, k - 1, stride, pads, ceil | (2 if wide else 0)]


def pool_max(dtype, mode, h, w, k, s, pads, ceil, channels, **flags):
    q = [3, 100] if dtype == UINT8 else []
    extra = [0] if channels % 4 == 0 else []
    return [dtype, style(mode, **flags)] + geometry(h, w, k, s, pads, ceil) + [0, channels - 1] + extra + q


# Average pool forms: no padding, count_pad_for_edges 0 against 1; padding
# declared and counted against written into the input; (float) padding
# declared against more of it after the last row or column.
AVG_UNPADDED, AVG_WRITTEN, AVG_GROWN = range(3)


def pool_avg(dtype, mode, form, h, w, k, s, pads, ceil, channels, rows=True, **flags):
    q = [3, 100] if dtype == UINT8 else []
    out = [3, 90] if dtype == UINT8 else []
    side = [0 if rows else 1] if form == AVG_GROWN and dtype == FLOAT else []
    return [dtype, style(mode, **flags), form] + geometry(h, w, k, s, pads, ceil) + [0, channels - 1] + q + out + side


def activation(dtype, mode, dims, bounds=(), given=None, **flags):
    """`bounds`: ReluMinMax's (min, max), or those Relu6 is given; `given`:
    Relu6's selector (1 min, 2 max, 3 both)."""
    q = [3, 120] if dtype == UINT8 else []
    fields = [dtype, style(mode, **flags), len(dims) - 1] + [d - 1 for d in dims] + q
    if given is not None:
        fields.append(given)
    return fields + [BOUND[b] for b in bounds]


def pad_bits(top, bottom, left, right):
    return top | bottom << 2 | left << 4 | right << 6


DIFF_SEEDS = {
    "conv-float": diff(CONV, 1, *conv(FLOAT, 0, 5, 6, 3, 1, [1, 1, 1, 1], [3, 4])),
    "conv-float-strided": diff(CONV, 2, *conv(FLOAT, 1, 8, 7, 3, 2, [0, 1, 1, 0], [2, 5], dilation=1, app_bias=1)),
    "conv-float-grouped": diff(CONV, 3, *conv(FLOAT, 0, 6, 6, 2, 1, [0, 0, 0, 0], [2, 2], groups=3)),
    "conv-float-nan": diff(CONV, 4, *conv(FLOAT, 0, 4, 4, 2, 1, [1, 0, 0, 1], [2, 3], specials=True)),
    "conv-float-subnormal": diff(CONV, 31, *conv(FLOAT, 0, 5, 5, 3, 1, [1, 1, 1, 1], [2, 3], subnormals=True)),
    "conv-uint8": diff(CONV, 5, *conv(UINT8, 0, 6, 5, 3, 1, [1, 1, 1, 1], [3, 4])),
    "conv-uint8-bias-sq32": diff(CONV, 32, *conv(UINT8, 0, 5, 5, 3, 1, [1, 1, 1, 1], [3, 4], bias_kind=BIAS_SQ32)),
    "conv-uint8-bias-sq32-raw": diff(CONV, 33, *conv(UINT8, 0, 5, 4, 2, 1, [0, 1, 0, 1], [2, 3],
                                                     bias_kind=BIAS_SQ32_RAW)),
    "conv-uint8-bias-uq8": diff(CONV, 34, *conv(UINT8, 0, 6, 6, 3, 2, [1, 1, 1, 1], [3, 2], bias_kind=BIAS_UQ8,
                                                app_bias=1)),
    "conv-uint8-signed": diff(CONV, 35, *conv(UINT8, 0, 5, 5, 3, 1, [1, 1, 1, 1], [3, 4], signed=True)),
    "depthwise-float": diff(DEPTHWISE, 6, *conv(FLOAT, 1, 7, 7, 3, 1, [1, 1, 1, 1], [4, 2])),
    "depthwise-float-subnormal": diff(DEPTHWISE, 36, *conv(FLOAT, 1, 6, 6, 3, 1, [1, 1, 1, 1], [4, 1],
                                                           subnormals=True)),
    "depthwise-uint8": diff(DEPTHWISE, 7, *conv(UINT8, 0, 5, 5, 3, 2, [1, 1, 1, 1], [5, 1])),
    "depthwise-uint8-bias-uq8": diff(DEPTHWISE, 37, *conv(UINT8, 0, 5, 5, 3, 1, [1, 1, 1, 1], [4, 1],
                                                          bias_kind=BIAS_UQ8)),
    "depthwise-uint8-signed": diff(DEPTHWISE, 38, *conv(UINT8, 0, 5, 5, 3, 1, [1, 1, 1, 1], [4, 2], signed=True,
                                                        signed_app=True)),
    # Signed weights whose zero point is not zero (-88), on an output scale
    # of 1.0.
    "depthwise-uint8-signed-zero-point": diff(DEPTHWISE, 39, *conv(UINT8, 0, 3, 3, 3, 1, [0, 0, 0, 0], [2, 1],
                                                                   signed=True, zero_point=40, out_scale=4)),
    "fc-float": diff(FC, 8, *fc(FLOAT, 1, 12, 6, 3)),
    "fc-float-subnormal": diff(FC, 40, *fc(FLOAT, 0, 6, 4, 2, subnormals=True)),
    "fc-uint8": diff(FC, 10, *fc(UINT8, 0, 10, 6, 3)),
    "fc-uint8-bias-sq32": diff(FC, 41, *fc(UINT8, 0, 8, 5, 2, bias_kind=BIAS_SQ32)),
    "fc-uint8-bias-uq8": diff(FC, 42, *fc(UINT8, 0, 8, 5, 2, bias_kind=BIAS_UQ8)),
    "pool-max-float-4": diff(POOL_MAX, 11, *pool_max(FLOAT, 1, 6, 6, 3, 2, pad_bits(1, 1, 0, 0), 0, 4)),
    "pool-max-float-3": diff(POOL_MAX, 12, *pool_max(FLOAT, 0, 7, 5, 2, 2, 0, 1, 3)),
    "pool-max-float-nan": diff(POOL_MAX, 43, *pool_max(FLOAT, 1, 6, 6, 3, 1, pad_bits(1, 1, 1, 1), 0, 3,
                                                       specials=True)),
    "pool-max-float-subnormal": diff(POOL_MAX, 44, *pool_max(FLOAT, 2, 5, 5, 2, 1, 0, 0, 4, subnormals=True)),
    "pool-max-uint8-ceil": diff(POOL_MAX, 13, *pool_max(UINT8, 0, 5, 5, 3, 1, pad_bits(1, 1, 1, 1), 1, 8)),
    "pool-avg-float": diff(POOL_AVG, 14, *pool_avg(FLOAT, 1, AVG_UNPADDED, 6, 6, 2, 2, 0, 0, 5)),
    "pool-avg-uint8": diff(POOL_AVG, 15, *pool_avg(UINT8, 0, AVG_UNPADDED, 7, 7, 3, 2, 0, 0, 4)),
    "pool-avg-float-counted": diff(POOL_AVG, 45, *pool_avg(FLOAT, 1, AVG_WRITTEN, 6, 5, 3, 2,
                                                           pad_bits(1, 1, 1, 0), 0, 3)),
    "pool-avg-float-counted-ceil": diff(POOL_AVG, 46, *pool_avg(FLOAT, 1, AVG_WRITTEN, 6, 6, 3, 2,
                                                                pad_bits(1, 0, 1, 0), 1, 2)),
    "pool-avg-uint8-counted": diff(POOL_AVG, 47, *pool_avg(UINT8, 0, AVG_WRITTEN, 6, 6, 3, 2,
                                                           pad_bits(1, 1, 1, 1), 0, 3)),
    "pool-avg-float-not-counted": diff(POOL_AVG, 48, *pool_avg(FLOAT, 1, AVG_GROWN, 6, 6, 3, 2,
                                                               pad_bits(1, 1, 1, 1), 0, 3)),
    "pool-avg-float-not-counted-ceil": diff(POOL_AVG, 49, *pool_avg(FLOAT, 0, AVG_GROWN, 7, 6, 3, 2,
                                                                    pad_bits(1, 0, 0, 1), 1, 2, rows=False)),
    "pool-avg-float-nan": diff(POOL_AVG, 50, *pool_avg(FLOAT, 1, AVG_GROWN, 6, 6, 2, 2, pad_bits(1, 1, 1, 1), 0, 2,
                                                       specials=True)),
    # rank selector (2 + r % 4), dims, then the operands
    "add-float": diff(DIFF_ADD, 16, FLOAT, 1, 1, 2, 3),
    "add-float-rank-4": diff(DIFF_ADD, 17, FLOAT, 2, 2, 1, 2, 4),
    "add-float-subnormal": diff(DIFF_ADD, 51, FLOAT, style(0, subnormals=True), 1, 3, 4),
    "add-uint8": diff(DIFF_ADD, 18, UINT8, 0, 1, 3, 4, 3, 120, 4, 128, 3, 125),
    # rank, dims, the last one's size, the axis byte
    "softmax-float": diff(SOFTMAX, 19, FLOAT, 1, 1, 2, 9, 0),
    "softmax-float-wide": diff(SOFTMAX, 52, FLOAT, 2, 1, 2, 12, 0),
    # [-3.97, -97.9]: the second result is subnormal on the kernel.
    "softmax-float-underflow": diff(SOFTMAX, 50, FLOAT, 2, 0, 1, 0),
    "softmax-uint8": diff(SOFTMAX, 20, UINT8, 0, 2, 1, 2, 7, 3, 128, 1),
    "relu-uint8": diff(DIFF_RELU, 21, *activation(UINT8, 0, [4, 5])),
    "relu-float": diff(DIFF_RELU, 53, *activation(FLOAT, 1, [3, 6], specials=True)),
    "relu-float-subnormal": diff(DIFF_RELU, 54, *activation(FLOAT, 0, [2, 6], subnormals=True)),
    "relu-min-max-uint8": diff(RELU_MIN_MAX, 22, *activation(UINT8, 0, [3, 4, 5], bounds=(-1.0, 1.0))),
    "relu-min-max-float": diff(RELU_MIN_MAX, 55, *activation(FLOAT, 1, [4, 4], bounds=(-0.25, 3.0))),
    "relu6-uint8": diff(RELU6, 56, *activation(UINT8, 0, [2, 6], given=0)),
    "relu6-uint8-bounds": diff(RELU6, 57, *activation(UINT8, 0, [5, 5], bounds=(-1.0, 3.0), given=3)),
    "relu6-uint8-nan-min": diff(RELU6, 58, *activation(UINT8, 0, [4, 4], bounds=("nan",), given=1)),
    "relu6-float": diff(RELU6, 59, *activation(FLOAT, 2, [3, 5], given=0, specials=True)),
    "relu6-float-max": diff(RELU6, 60, *activation(FLOAT, 1, [6, 2], bounds=(2.5,), given=2)),
}


# Pairs drawn at random (from a fixed seed, so the files never change): the
# op cycles, every other byte is arbitrary, as every byte string is a pair.
DRAWN_PAIRS = 250


def drawn_pairs():
    rng = random.Random(20240)
    return {f"pair-{i:03d}": bytes([i % OP_PAIRS]) + bytes(rng.randrange(256) for _ in range(47))
            for i in range(DRAWN_PAIRS)}


def main():
    target = Path(sys.argv[1])
    target.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (target / name).write_bytes(bytes([0]) + data)
    for op in range(OP_TYPES_LISTED):
        (target / f"op-{op:03d}").write_bytes(template_graph(op))
    for name, data in ORDER_SEEDS.items():
        (target / name).write_bytes(data)
    if len(sys.argv) > 2:
        diff_target = Path(sys.argv[2])
        diff_target.mkdir(parents=True, exist_ok=True)
        for name, data in {**DIFF_SEEDS, **drawn_pairs()}.items():
            (diff_target / name).write_bytes(data)


if __name__ == "__main__":
    main()

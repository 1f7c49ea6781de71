#!/usr/bin/python3
"""Writes recurrent.txt: Lstm and Gru op configs with their expected outputs.

Run with Debian's python3 and its python3-numpy and python3-torch packages:
    /usr/bin/python3 tests/CPU/nodes/goldens/make_recurrent_goldens.py

The LSTM cases come from a numpy cell written out below (plain, CIFG,
peephole, projection, layer normalisation, clipping, backward) and, for the
plain and projection cases, from torch.nn.LSTM as well; the GRU cases from a
numpy cell (reset gate applied before the candidate's recurrent product).

Lstm op-config inputs: 0 input, 1-3 input weights (forget, cell, output),
4-6 recurrent weights (forget, cell, output), 7-9 biases (forget, cell,
output), 10 output state, 11 cell state, 12-15 layer-norm coefficients
(input, forget, cell, output), 16 input-gate input weights, 17 input-gate
recurrent weights, 18-20 peepholes (input, forget, output), 21 input-gate
bias, 22 projection weights, 23 projection bias. Outputs: 0 the output rows,
1 final cell state, 2 final output state, 3-7 the last step's input gate,
forget gate (1 - f with CIFG), o * tanh(c), output gate, output gate.

File format, one record per line:
    case <label> <op type>
    param <name> <u32|f32> <value>
    inputs <count>
    in <index> <dims, comma-separated> <values...>
    outputs <count>
    out <index> <dims> <expected values...> | out <index> <dims> -   (not compared)
    end
Inputs below the count that have no "in" line are absent (NULL tensors).
"""
import os

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
RNG = np.random.default_rng(20261214)
F = np.float32


def uniform(*shape, scale=1.0):
    return (RNG.uniform(-1.0, 1.0, size=shape) * scale).astype(F)


def sigmoid(x):
    return (1.0 / (1.0 + np.exp(-x.astype(np.float64)))).astype(F)


def tanh(x):
    return np.tanh(x.astype(np.float64)).astype(F)


def normalize(rows):
    mean = rows.mean(axis=1, keepdims=True)
    var = ((rows - mean) ** 2).mean(axis=1, keepdims=True)
    return (rows - mean) / np.sqrt(var + 1e-8)


def lstm_reference(x, w, forward=True, cell_clip=0.0, proj_clip=0.0):
    """x: [T, B, I]. w: dict of the cell's operands (None for absent ones)."""
    h = w["h0"].copy()
    c = w["c0"].copy()
    steps = range(x.shape[0]) if forward else reversed(range(x.shape[0]))
    out = np.zeros((x.shape[0], h.shape[0], h.shape[1]), F)
    cifg = w["Wi"] is None
    gates = {}

    def gate(name, W, R, P, L, b, c_seen, act):
        pre = np.zeros((x.shape[1], W.shape[0]), F) if L is not None else np.tile(b, (x.shape[1], 1))
        pre = pre + xt @ W.T + h @ R.T
        if P is not None:
            pre = pre + P * c_seen
        if L is not None:
            pre = normalize(pre) * L + b
        return act(pre)

    for t in steps:
        xt = x[t]
        i = None if cifg else gate("i", w["Wi"], w["Ri"], w["Pi"], w["Li"], w["bi"], c, sigmoid)
        f = gate("f", w["Wf"], w["Rf"], w["Pf"], w["Lf"], w["bf"], c, sigmoid)
        g = gate("g", w["Wc"], w["Rc"], None, w["Lc"], w["bc"], c, tanh)
        c = f * c + g * ((1.0 - f) if cifg else i)
        if cell_clip > 0:
            c = np.clip(c, -cell_clip, cell_clip)
        o = gate("o", w["Wo"], w["Ro"], w["Po"], w["Lo"], w["bo"], c, sigmoid)
        hidden = o * tanh(c)
        if w["Wp"] is not None:
            h = hidden @ w["Wp"].T + (w["bp"] if w["bp"] is not None else 0.0)
            if proj_clip > 0:
                h = np.clip(h, -proj_clip, proj_clip)
        else:
            h = hidden
        h = h.astype(F)
        c = c.astype(F)
        out[t] = h
        gates = dict(i=i, f=(1.0 - f) if cifg else f, hidden=hidden, o=o)
    return out, h, c, gates


def lstm_operands(B, I, H, P=None, cifg=False, peephole=False, layer_norm=False, proj_bias=False):
    n_out = P if P is not None else H
    w = dict(
        Wi=None if cifg else uniform(H, I, scale=0.5), Ri=None if cifg else uniform(H, n_out, scale=0.5),
        Wf=uniform(H, I, scale=0.5), Rf=uniform(H, n_out, scale=0.5),
        Wc=uniform(H, I, scale=0.5), Rc=uniform(H, n_out, scale=0.5),
        Wo=uniform(H, I, scale=0.5), Ro=uniform(H, n_out, scale=0.5),
        bi=None if cifg else uniform(H, scale=0.2), bf=uniform(H, scale=0.2) + F(1.0),
        bc=uniform(H, scale=0.2), bo=uniform(H, scale=0.2),
        Pi=uniform(H, scale=0.3) if peephole and not cifg else None,
        Pf=uniform(H, scale=0.3) if peephole else None, Po=uniform(H, scale=0.3) if peephole else None,
        Li=uniform(H, scale=0.5) + F(1.0) if layer_norm and not cifg else None,
        Lf=uniform(H, scale=0.5) + F(1.0) if layer_norm else None,
        Lc=uniform(H, scale=0.5) + F(1.0) if layer_norm else None,
        Lo=uniform(H, scale=0.5) + F(1.0) if layer_norm else None,
        Wp=uniform(n_out, H, scale=0.5) if P is not None else None,
        bp=uniform(n_out, scale=0.2) if P is not None and proj_bias else None,
        h0=uniform(B, n_out, scale=0.5), c0=uniform(B, H, scale=0.5),
    )
    return w


LSTM_INPUT_OF = {1: "Wf", 2: "Wc", 3: "Wo", 4: "Rf", 5: "Rc", 6: "Ro", 7: "bf", 8: "bc", 9: "bo", 10: "h0",
                 11: "c0", 12: "Li", 13: "Lf", 14: "Lc", 15: "Lo", 16: "Wi", 17: "Ri", 18: "Pi", 19: "Pf", 20: "Po",
                 21: "bi", 22: "Wp", 23: "bp"}


def fmt(values):
    return " ".join("%.9g" % v for v in np.asarray(values, F).ravel())


def dims(shape):
    return ",".join(str(d) for d in shape)


def write_case(lines, label, op, params, inputs, outputs):
    lines.append("case %s %s" % (label, op))
    for name, kind, value in params:
        lines.append("param %s %s %s" % (name, kind, value))
    lines.append("inputs %d" % (max(inputs) + 1))
    for k in sorted(inputs):
        lines.append("in %d %s %s" % (k, dims(inputs[k].shape), fmt(inputs[k])))
    lines.append("outputs %d" % len(outputs))
    for k, (shape, expected) in enumerate(outputs):
        lines.append("out %d %s %s" % (k, dims(shape), "-" if expected is None else fmt(expected)))
    lines.append("end")


def lstm_case(lines, label, T, B, I, H, P=None, sequence=True, gates_out=False, forward=True, cell_clip=0.0,
              proj_clip=0.0, **kinds):
    w = lstm_operands(B, I, H, P, **kinds)
    x = uniform(T, B, I)
    out, h, c, g = lstm_reference(x, w, forward, cell_clip, proj_clip)
    inputs = {0: x if sequence else x[0]}
    for k, key in LSTM_INPUT_OF.items():
        if w[key] is not None:
            inputs[k] = w[key]
    n_out = h.shape[1]
    outputs = [(out.shape if sequence else out.shape[1:], out if sequence else out[0]), (c.shape, c),
               (h.shape, h)]
    if gates_out:
        cells = (B, H)
        outputs += [(cells, g["i"]), (cells, g["f"]), (cells, g["hidden"]), ((B, n_out), g["o"]),
                    ((B, n_out), g["o"])]
    params = []
    if not forward:
        params.append(("direction", "u32", 1))
    if cell_clip:
        params.append(("cell_clip_threshold", "f32", cell_clip))
    if proj_clip:
        params.append(("output_clip_threshold", "f32", proj_clip))
    write_case(lines, label, "Lstm", params, inputs, outputs)
    return w, x


def torch_lstm_case(lines, label, T, B, I, H, P=0):
    """torch.nn.LSTM with gates (i, f, g, o); its two biases enter as their sum."""
    torch.manual_seed(20261214)
    lstm = torch.nn.LSTM(I, H, proj_size=P)
    x = uniform(T, B, I)
    n_out = P if P else H
    h0 = uniform(1, B, n_out, scale=0.5)
    c0 = uniform(1, B, H, scale=0.5)
    with torch.no_grad():
        out, (hn, cn) = lstm(torch.from_numpy(x), (torch.from_numpy(h0), torch.from_numpy(c0)))
    W = lstm.weight_ih_l0.detach().numpy().astype(F)
    R = lstm.weight_hh_l0.detach().numpy().astype(F)
    b = (lstm.bias_ih_l0 + lstm.bias_hh_l0).detach().numpy().astype(F)
    parts = lambda m: [m[k * H:(k + 1) * H] for k in range(4)]  # i, f, g, o
    Wi, Wf, Wc, Wo = parts(W)
    Ri, Rf, Rc, Ro = parts(R)
    bi, bf, bc, bo = parts(b)
    inputs = {0: x, 1: Wf, 2: Wc, 3: Wo, 4: Rf, 5: Rc, 6: Ro, 7: bf, 8: bc, 9: bo, 10: h0[0], 11: c0[0], 16: Wi,
              17: Ri, 21: bi}
    if P:
        inputs[22] = lstm.weight_hr_l0.detach().numpy().astype(F)
    outputs = [(out.shape, out.numpy()), (cn.shape[1:], cn.numpy()[0]), (hn.shape[1:], hn.numpy()[0])]
    write_case(lines, label, "Lstm", [], inputs, outputs)


def gru_case(lines, label, T, B, I, H):
    Wz, Wr, Wn = (uniform(H, I, scale=0.5) for _ in range(3))
    Rz, Rr, Rn = (uniform(H, H, scale=0.5) for _ in range(3))
    bz, br, bn, cz, cr, cn = (uniform(H, scale=0.3) for _ in range(6))
    x = uniform(T, B, I)
    h = uniform(1, B, H, scale=0.5)
    h0 = h.copy()
    out = np.zeros((T, B, H), F)
    hb = h[0]
    for t in range(T):
        z = sigmoid(x[t] @ Wz.T + bz + hb @ Rz.T + cz)
        r = sigmoid(x[t] @ Wr.T + br + hb @ Rr.T + cr)
        n = tanh(x[t] @ Wn.T + bn + (r * hb) @ Rn.T + cn)
        hb = (z * hb + (1.0 - z) * n).astype(F)
        out[t] = hb
    inputs = {0: x, 1: Wz, 2: Wr, 3: Wn, 4: Rz, 5: Rr, 6: Rn, 7: bz, 8: br, 9: bn, 10: cz, 11: cr, 12: cn, 13: h0}
    write_case(lines, label, "Gru", [], inputs, [(out.shape, out), ((1, B, H), hb[None])])


def main():
    lines = ["# Written by make_recurrent_goldens.py (numpy %s, PyTorch %s); do not edit."
             % (np.__version__, torch.__version__)]
    lstm_case(lines, "lstm_plain_step", 1, 2, 3, 4, sequence=False)
    lstm_case(lines, "lstm_plain_sequence_gates", 3, 2, 3, 4, gates_out=True)
    lstm_case(lines, "lstm_cifg", 3, 2, 3, 4, cifg=True)
    lstm_case(lines, "lstm_peephole", 3, 2, 3, 4, peephole=True)
    lstm_case(lines, "lstm_cifg_peephole", 3, 2, 3, 4, cifg=True, peephole=True)
    lstm_case(lines, "lstm_projection", 3, 2, 3, 5, P=3, proj_bias=True)
    lstm_case(lines, "lstm_layer_norm", 3, 2, 3, 4, layer_norm=True)
    lstm_case(lines, "lstm_cifg_layer_norm_peephole", 3, 2, 3, 4, cifg=True, layer_norm=True, peephole=True)
    lstm_case(lines, "lstm_clip", 3, 2, 3, 5, P=3, cell_clip=0.3, proj_clip=0.2)
    lstm_case(lines, "lstm_backward_gates", 4, 2, 3, 4, gates_out=True, forward=False)
    lstm_case(lines, "lstm_backward_step", 1, 2, 3, 4, sequence=False, forward=False)
    torch_lstm_case(lines, "torch_lstm_plain", 4, 3, 5, 6)
    torch_lstm_case(lines, "torch_lstm_projection", 4, 3, 5, 6, P=4)
    gru_case(lines, "gru_sequence", 4, 2, 3, 5)
    gru_case(lines, "gru_one_step", 1, 2, 3, 4)
    with open(os.path.join(HERE, "recurrent.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

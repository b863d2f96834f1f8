#!/usr/bin/python3
"""Writes a Parakeet-shaped model folder with the real model's tensor sizes and
random weights, for timing the decoding loop (not for recognising anything).

Sizes as in the real model: 128 mel features every 160 samples, encoder frames
of width 1024 every 8 feature frames, a two-layer LSTM prediction network of
640 units (the two recurrent states [2, batch, 640]), a joint network of 640
units, 8192 tokens plus the blank, and 5 duration logits behind them. The
encoder is a stand-in with the real input and output sizes but far fewer
weights than the real one.

Usage: make_parakeet_bench_model.py OUT_DIR
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
HOP, WINDOW, N_MELS = 160, 512, 128
SUB, D = 8, 1024
H, JOINT = 640, 640
TOKENS = 8192
V = TOKENS + 1          # with the blank, the last id
ROW = V + 5
ENCODER_LAYERS = 4
rng = np.random.default_rng(7)


def w(*shape, scale=None):
    scale = scale if scale is not None else 1.0 / np.sqrt(shape[-1])
    return (rng.standard_normal(shape) * scale).astype(np.float32)


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(array, name + "_v"))


def init(name, array):
    return numpy_helper.from_array(array, name)


def i64(v):
    return np.array(v, dtype=np.int64)


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="selvane-bench")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def ti(name, elem, shape):
    return helper.make_tensor_value_info(name, elem, shape)


def preprocessor():
    inits = [init("frame_w", w(N_MELS, 1, WINDOW, scale=0.05))]
    nodes = [
        const("axis1", i64([1])),
        helper.make_node("Unsqueeze", ["waveforms", "axis1"], ["x"]),
        # F = N // 160 + 1 frames, as the real feature extractor gives
        helper.make_node("Conv", ["x", "frame_w"], ["spec"], strides=[HOP], pads=[WINDOW // 2, WINDOW // 2]),
        helper.make_node("Abs", ["spec"], ["mag"]),
        const("eps", np.array(1e-5, dtype=np.float32)),
        helper.make_node("Add", ["mag", "eps"], ["mag_eps"]),
        helper.make_node("Log", ["mag_eps"], ["features"]),
        const("hop", i64(HOP)), const("one", i64(1)),
        helper.make_node("Div", ["waveforms_lens", "hop"], ["q"]),
        helper.make_node("Add", ["q", "one"], ["features_lens"]),
    ]
    return helper.make_graph(nodes, "nemo128",
                             [ti("waveforms", TensorProto.FLOAT, ["batch", "samples"]),
                              ti("waveforms_lens", TensorProto.INT64, ["batch"])],
                             [ti("features", TensorProto.FLOAT, ["batch", N_MELS, "frames"]),
                              ti("features_lens", TensorProto.INT64, ["batch"])], inits)


def encoder():
    inits = [init("sub_w", w(D, N_MELS, SUB, scale=0.02))]
    nodes = [helper.make_node("Conv", ["audio_signal", "sub_w"], ["h0"], strides=[SUB], pads=[0, SUB - 1])]
    for layer in range(ENCODER_LAYERS):
        inits.append(init("w%d" % layer, w(D, D, 1)))
        nodes.append(helper.make_node("Conv", ["h%d" % layer, "w%d" % layer], ["p%d" % layer]))
        nodes.append(helper.make_node("Tanh", ["p%d" % layer], ["h%d" % (layer + 1)]))
    nodes += [
        helper.make_node("Identity", ["h%d" % ENCODER_LAYERS], ["outputs"]),
        const("seven", i64(SUB - 1)), const("sub", i64(SUB)),
        helper.make_node("Add", ["length", "seven"], ["l7"]),
        helper.make_node("Div", ["l7", "sub"], ["encoded_lengths"]),
    ]
    return helper.make_graph(nodes, "encoder",
                             [ti("audio_signal", TensorProto.FLOAT, ["batch", N_MELS, "frames"]),
                              ti("length", TensorProto.INT64, ["batch"])],
                             [ti("outputs", TensorProto.FLOAT, ["batch", D, "enc_frames"]),
                              ti("encoded_lengths", TensorProto.INT64, ["batch"])], inits)


def decoder_joint(blank_bias):
    out_b = np.zeros(ROW, dtype=np.float32)
    out_b[TOKENS] = blank_bias
    inits = [init("embed", w(V, H, scale=0.5)),
             init("enc_w", w(D, JOINT)), init("pred_w", w(H, JOINT)),
             init("out_w", w(JOINT, ROW)), init("out_b", out_b)]
    nodes = [
        helper.make_node("Gather", ["embed", "targets"], ["emb"], axis=0),    # [B,1,H]
        helper.make_node("Transpose", ["emb"], ["x0"], perm=[1, 0, 2]),       # [1,B,H]
    ]
    hs, cs = [], []
    for layer in range(2):
        inits += [init("lw%d" % layer, w(1, 4 * H, H)), init("lr%d" % layer, w(1, 4 * H, H)),
                  init("lb%d" % layer, np.zeros((1, 8 * H), dtype=np.float32))]
        nodes += [
            const("s%d" % layer, i64([layer])), const("e%d" % layer, i64([layer + 1])), const("ax%d" % layer, i64([0])),
            helper.make_node("Slice", ["input_states_1", "s%d" % layer, "e%d" % layer, "ax%d" % layer], ["h_in%d" % layer]),
            helper.make_node("Slice", ["input_states_2", "s%d" % layer, "e%d" % layer, "ax%d" % layer], ["c_in%d" % layer]),
            helper.make_node("LSTM", ["x%d" % layer, "lw%d" % layer, "lr%d" % layer, "lb%d" % layer, "",
                                      "h_in%d" % layer, "c_in%d" % layer],
                             ["y%d" % layer, "h_out%d" % layer, "c_out%d" % layer], hidden_size=H),
            const("yax%d" % layer, i64([1])),
            helper.make_node("Squeeze", ["y%d" % layer, "yax%d" % layer], ["x%d" % (layer + 1)]),  # [1,B,H]
        ]
        hs.append("h_out%d" % layer)
        cs.append("c_out%d" % layer)
    nodes += [
        helper.make_node("Concat", hs, ["output_states_1"], axis=0),
        helper.make_node("Concat", cs, ["output_states_2"], axis=0),
        helper.make_node("Transpose", ["encoder_outputs"], ["enc_t"], perm=[0, 2, 1]),   # [1,1,D]
        helper.make_node("MatMul", ["enc_t", "enc_w"], ["f"]),
        helper.make_node("Transpose", ["x2"], ["g_t"], perm=[1, 0, 2]),                  # [B,1,H]
        helper.make_node("MatMul", ["g_t", "pred_w"], ["g"]),
        helper.make_node("Add", ["f", "g"], ["fg"]),
        helper.make_node("Relu", ["fg"], ["act"]),
        helper.make_node("MatMul", ["act", "out_w"], ["z"]),
        helper.make_node("Add", ["z", "out_b"], ["zb"]),
        const("oshape", i64([-1, 1, 1, ROW])),
        helper.make_node("Reshape", ["zb", "oshape"], ["outputs"]),
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
    ]
    states = [2, "batch", H]
    return helper.make_graph(nodes, "decoder_joint",
                             [ti("encoder_outputs", TensorProto.FLOAT, ["batch", D, 1]),
                              ti("targets", TensorProto.INT32, ["batch", 1]),
                              ti("target_length", TensorProto.INT32, ["batch"]),
                              ti("input_states_1", TensorProto.FLOAT, states),
                              ti("input_states_2", TensorProto.FLOAT, states)],
                             [ti("outputs", TensorProto.FLOAT, ["batch", 1, 1, ROW]),
                              ti("prednet_lengths", TensorProto.INT32, ["batch"]),
                              ti("output_states_1", TensorProto.FLOAT, states),
                              ti("output_states_2", TensorProto.FLOAT, states)], inits)


def main():
    out = sys.argv[1]
    blank_bias = float(sys.argv[2]) if len(sys.argv) > 2 else 1.25
    tmp = out + ".partial"
    os.makedirs(tmp, exist_ok=True)
    save(preprocessor(), os.path.join(tmp, "nemo128.onnx"))
    save(encoder(), os.path.join(tmp, "encoder-model.int8.onnx"))
    save(decoder_joint(blank_bias), os.path.join(tmp, "decoder_joint-model.int8.onnx"))
    with open(os.path.join(tmp, "vocab.txt"), "w", encoding="utf-8") as f:
        for i in range(TOKENS):
            f.write("\u2581t%d %d\n" % (i, i))
        f.write("<blk> %d\n" % TOKENS)
    with open(os.path.join(tmp, "config.json"), "w") as f:
        f.write('{"model_type": "nemo-conformer-tdt", "features_size": 128, "subsampling_factor": 8}\n')
    os.replace(tmp, out)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Derives the frame network from the published YuNet network.

The result has the same weights and takes the decoded 8-bit frame directly:

  frame  uint8  [1, frame_height, frame_width, 3]
  pads   int64  [8]   (ONNX Pad order: begins of N, H, W, C, then their ends)

Inside the graph the frame is converted to float, reordered to 1 x 3 x H x W
and padded with zeros by `pads` (its amounts taken in that order) before the
published graph runs. Padding last gives the published graph the same input as
padding the 8-bit frame first, while the runtime holds less memory: some 30 MB
less for 3840 x 2160 frames. The twelve outputs cls_8 ... kps_32 keep their
names and get free shapes.

Usage: make_frame_model.py PUBLISHED.onnx OUT.onnx
       make_frame_model.py --describe MODEL.onnx   (prints inputs and outputs)
"""
import os
import sys

import onnx
from onnx import TensorProto, helper

OUTPUTS = [f"{kind}_{stride}" for kind in ("cls", "obj", "bbox", "kps") for stride in (8, 16, 32)]


def derive(model: onnx.ModelProto) -> onnx.ModelProto:
    graph = model.graph
    if len(graph.input) != 1:
        raise ValueError(f"expected one input, found {len(graph.input)}")
    published_input = graph.input[0].name
    names = {o.name for o in graph.output}
    missing = [n for n in OUTPUTS if n not in names]
    if missing:
        raise ValueError(f"published network lacks outputs {missing}")

    frame = helper.make_tensor_value_info(
        "frame", TensorProto.UINT8, [1, "frame_height", "frame_width", 3])
    pads = helper.make_tensor_value_info("pads", TensorProto.INT64, [8])

    # `pads` holds the begins of N, H, W, C, then their ends; the planar frame pads N, C, H, W.
    planar_order = helper.make_tensor("planar_pad_order", TensorProto.INT64, [8], [0, 3, 1, 2, 4, 7, 5, 6])
    prep = [
        helper.make_node("Cast", ["frame"], ["frame_float"], to=TensorProto.FLOAT),
        helper.make_node("Transpose", ["frame_float"], ["frame_planar"], perm=[0, 3, 1, 2]),
        helper.make_node("Gather", ["pads", "planar_pad_order"], ["planar_pads"], axis=0),
        helper.make_node("Pad", ["frame_planar", "planar_pads"], [published_input], mode="constant"),
    ]

    outputs = [helper.make_tensor_value_info(n, TensorProto.FLOAT, [None, None, None]) for n in OUTPUTS]
    # Shapes recorded for the published fixed size would contradict other sizes.
    new_graph = helper.make_graph(
        prep + list(graph.node), graph.name + "_frame", [frame, pads], outputs,
        initializer=list(graph.initializer) + [planar_order])
    new_model = helper.make_model(new_graph, opset_imports=list(model.opset_import))
    new_model.ir_version = model.ir_version
    new_model.producer_name = "veilmark"
    return new_model


def check(model: onnx.ModelProto) -> None:
    onnx.checker.check_model(model, full_check=True)
    inputs = {i.name: i for i in model.graph.input}
    if set(inputs) != {"frame", "pads"}:
        raise ValueError(f"inputs are {sorted(inputs)}")
    dims = [d.dim_param or d.dim_value for d in inputs["frame"].type.tensor_type.shape.dim]
    if dims != [1, "frame_height", "frame_width", 3]:
        raise ValueError(f"frame dims are {dims}")
    if [o.name for o in model.graph.output] != OUTPUTS:
        raise ValueError("outputs differ from " + ", ".join(OUTPUTS))


def describe(model: onnx.ModelProto) -> str:
    lines = []
    for kind, values in (("input", model.graph.input), ("output", model.graph.output)):
        for v in values:
            t = v.type.tensor_type
            dims = [d.dim_param or (str(d.dim_value) if d.HasField("dim_value") else "?") for d in t.shape.dim]
            lines.append(f"{kind} {v.name} {TensorProto.DataType.Name(t.elem_type).lower()} [{','.join(dims)}]")
    return "\n".join(lines)


def main(argv):
    if len(argv) == 3 and argv[1] == "--describe":
        print(describe(onnx.load(argv[2])))
        return 0
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    src, dst = argv[1], argv[2]
    model = derive(onnx.load(src))
    check(model)
    tmp = dst + ".part"
    onnx.save(model, tmp)
    check(onnx.load(tmp))
    os.replace(tmp, dst)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Exception as exc:  # the build must fail loudly
        print(f"make_frame_model: {exc}", file=sys.stderr)
        sys.exit(1)

#!/usr/bin/python3
"""Derives the frame network from the published YuNet network.

The result has the same weights and takes the frame's planes in 8 bits:

  frame  uint8  [1, 3, frame_height, frame_width]

where frame_height and frame_width are the frame's size already padded with
zeros (at the bottom and right) to multiples of 32, and the three planes are
the frame's blue, green and red. Inside the graph a single Cast turns it into
the published graph's float input. The caller lays the planes out from the
decoded frame: that costs less processor time than reordering and padding in
the graph. The twelve outputs cls_8 ... kps_32 keep their names and get free
shapes.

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
        "frame", TensorProto.UINT8, [1, 3, "frame_height", "frame_width"])
    prep = [helper.make_node("Cast", ["frame"], [published_input], to=TensorProto.FLOAT)]

    outputs = [helper.make_tensor_value_info(n, TensorProto.FLOAT, [None, None, None]) for n in OUTPUTS]
    # Shapes recorded for the published fixed size would contradict other sizes.
    new_graph = helper.make_graph(
        prep + list(graph.node), graph.name + "_frame", [frame], outputs,
        initializer=list(graph.initializer))
    new_model = helper.make_model(new_graph, opset_imports=list(model.opset_import))
    new_model.ir_version = model.ir_version
    new_model.producer_name = "veilmark"
    return new_model


def check(model: onnx.ModelProto) -> None:
    onnx.checker.check_model(model, full_check=True)
    inputs = {i.name: i for i in model.graph.input}
    if set(inputs) != {"frame"}:
        raise ValueError(f"inputs are {sorted(inputs)}")
    dims = [d.dim_param or d.dim_value for d in inputs["frame"].type.tensor_type.shape.dim]
    if dims != [1, 3, "frame_height", "frame_width"]:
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

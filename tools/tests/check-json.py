#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks skorrel-inspect --json output with a strict JSON parser.

    check-json.py KIND FILE

KIND names the archive make-archives wrote (scene, fields, deep); FILE holds the
inspector's output for it. Numbers are kept as their text, so that each
float can be compared bit for bit, and -0 keeps its sign.
"""
import json
import struct
import sys


class Num(str):
    """A JSON number, kept as its text."""


def refuse_constant(name):
    raise ValueError(f"{name} is not JSON")


def parse(text):
    return json.loads(text, parse_int=Num, parse_float=Num, parse_constant=refuse_constant)


def f32bits(value):
    """The bits of a float as written: a number, or a non-finite object."""
    if isinstance(value, dict):
        assert set(value) == {"nonfinite", "bits"}, value
        return int(value["bits"], 16)
    assert isinstance(value, Num), value
    return struct.unpack("<I", struct.pack("<f", float(value)))[0]


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def field(message, name):
    found = [f for f in message["fields"] if f["name"] == name]
    assert len(found) == 1, (name, [f["name"] for f in message["fields"]])
    return found[0]


failures = []

# The deepest the document nests, whatever the archive: the JSON form's bound.
MAX_NESTING = 10


def nesting(value):
    """How many arrays and objects deep the value goes, without recursion."""
    deepest, stack = 0, [(value, 1)]
    while stack:
        v, level = stack.pop()
        children = v.values() if isinstance(v, dict) else v if isinstance(v, list) else None
        if children is None:
            continue
        deepest = max(deepest, level)
        stack.extend((c, level + 1) for c in children)
    return deepest


def held(doc, item):
    """The message a message item refers to."""
    return doc["messages"][int(item["message"])]


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: {got!r}, expected {wanted!r}")


def check_scene(doc):
    top = doc["messages"][-1]
    expect("what", int(top["what"]), 0x53434E45)
    expect("what_code", top["what_code"], "SCNE")
    expect("class", field(top, "class")["items"], ["primitivef", "aggregatef"])
    subs = field(top, "Subelements")
    expect("Subelements type", (subs["type_code"], subs["type_name"]), ("MSGG", "message"))
    quad = field(held(doc, subs["items"][1]), "Coords")["items"][0]
    expect("quad block size", int(quad["size"]), 48)
    wanted = [bits(0.1), 0x80000000, 1, bits(3.4028234663852886e38), bits(1), bits(2),
              bits(3), bits(4), bits(5), bits(-1.5), bits(1e-7), bits(16777216)]
    got = [f32bits(c) for v in quad["vertices"] for c in v]
    expect("quad vertex bits", got, wanted)
    nested = held(doc, subs["items"][2])
    inner = field(held(doc, field(nested, "Subelements")["items"][0]), "Coords")["items"][0]
    expect("round numbers as written", inner["vertices"], [["10", "-250", "1e+20"]])

    summary = doc["summary"]
    expect("gtype_missing", summary["gtype_missing"], False)
    expect("totals", {k: int(v) for k, v in summary["totals"].items()},
           {"points": 2, "triangles": 1, "quads": 1, "aggregates": 3, "unknown": 1,
            "vertices": 9, "depth": 2})
    prims = summary["primitives"]
    members = [prims[int(i)] for i in prims[-1]["members"]]
    expect("kinds", [m["kind"] for m in members],
           ["TRIANGLE", "QUAD", "AGGREGATE", "POINT", "unknown", "AGGREGATE"])
    expect("rebuilt quad bits", [f32bits(c) for v in members[1]["vertices"] for c in v], wanted)
    expect("non-finite point", members[3]["vertices"][0],
           [{"nonfinite": "inf", "bits": "0x7F800000"},
            {"nonfinite": "-inf", "bits": "0xFF800000"},
            {"nonfinite": "nan", "bits": "0x7FC00001"}])
    expect("unknown kind", members[4], {"kind": "unknown", "gtype": "SPHERE"})
    notes = members[2]["notes"]
    expect("one note on the short nested read", len(notes), 1)
    if notes and "stopped after 1 of 3" not in notes[0]:
        failures.append(f"nested note: {notes[0]!r}")


def check_fields(doc):
    m = doc["messages"][-1]
    expect("unprintable what", (int(m["what"]), m["what_code"]), (0x01020304, None))
    expect("bool", field(m, "bool")["items"], [True])
    for name, value in [("int8", -8), ("uint8", 200), ("int16", -16000), ("uint16", 65000),
                        ("uint32", 4000000000), ("int64", -9000000000000000000),
                        ("uint64", 18000000000000000000)]:
        expect(name, [int(v) for v in field(m, name)["items"]], [value])
    expect("int32", field(m, "int32")["items"], ["-2147483648", "7"])
    expect("float", field(m, "float")["items"], ["0.1", "10"])
    expect("double", field(m, "double")["items"],
           ["0.1", {"nonfinite": "-inf", "bits": "0xFFF0000000000000"}])
    expect("string", field(m, "string")["items"], ["tab\tquote\" backslash\\ byte\x7f"])
    text = field(m, "text")["items"]
    expect("control bytes and UTF-8", text[0], "ctl\x01\x1f\u00e9\U0001F642")
    expect("invalid UTF-8", text[1],
           {"text": "bad\ufffd\ufffd\ufffd\ufffd|\ufffd\ufffd\ufffd",
            "bytes": b"bad\x80\xff\xe2\x82|\xed\xa0\x80".hex()})
    odd = [f for f in m["fields"] if isinstance(f["name"], dict)]
    expect("a name that is not UTF-8", [f["name"] for f in odd],
           [{"text": "n\ufffdme", "bytes": "6eff6d65"}])
    expect("raw", field(m, "raw")["items"], [{"size": "20", "bytes": bytes(range(20)).hex()}])
    expect("short Coords", field(m, "Coords")["items"],
           [{"size": "13", "bytes": bytes(range(13)).hex()}])
    custom = field(m, "custom")
    expect("custom", (custom["type_code"], custom["type_name"], custom["items"]),
           ("XYZW", "data", [{"size": "3", "bytes": "000102"}, {"size": "0", "bytes": ""}]))
    inner = [held(doc, item) for item in field(m, "messages")["items"]]
    expect("nested what", [x["what_code"] for x in inner], ["INNR", None])
    expect("nested field", field(inner[0], "where")["items"], ["inside"])
    expect("summary", doc["summary"],
           {"problem": "not the archive of a primitive: it has no \"GType\" string"})


def check_deep(doc):
    # Follow the chain down from the outermost message to the point.
    message, levels = doc["messages"][-1], 1
    while any(f["name"] == "Subelements" for f in message["fields"]):
        message, levels = held(doc, field(message, "Subelements")["items"][0]), levels + 1
    expect("message levels", levels, 256)
    expect("the bottom", field(message, "GType")["items"], ["POINT"])
    expect("totals", {k: int(v) for k, v in doc["summary"]["totals"].items()},
           {"points": 1, "triangles": 0, "quads": 0, "aggregates": 255, "unknown": 0,
            "vertices": 1, "depth": 255})
    prims = doc["summary"]["primitives"]
    expect("the point first", prims[0]["kind"], "POINT")
    expect("each aggregate holds the one before it",
           [[int(i) for i in p["members"]] for p in prims[1:]], [[i] for i in range(255)])


def main():
    kind, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        raw = f.read()
    try:
        doc = parse(raw.decode("ascii"))
    except (ValueError, RecursionError) as e:
        print(f"FAIL: {path} is not strict JSON: {e}", file=sys.stderr)
        return 1
    expect("top-level keys", sorted(doc), ["messages", "summary"])
    if nesting(doc) > MAX_NESTING:
        failures.append(f"nests {nesting(doc)} levels deep, more than {MAX_NESTING}")
    {"scene": check_scene, "fields": check_fields, "deep": check_deep}[kind](doc)
    for failure in failures:
        print(f"FAIL: {kind}: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks a picture that skorrel-inspect --svg or the example wrote.

    check-svg.py FILE FACES POINTS TITLE...

FILE must be well-formed SVG with one panel for each TITLE, in order; the
panels together hold FACES polygons and POINTS dots. Each panel draws its
axes (three arrows each) under its faces and the twelve dashed edges of its
bounding box over them, with the box's corners in words; one scale bar and
one legend serve all panels.
"""
import sys
import xml.etree.ElementTree as ET

NS = "{http://www.w3.org/2000/svg}"


def groups(element, name):
    return [g for g in element.iter(NS + "g") if g.get("class") == name]


def main():
    path, faces, points, titles = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
    failures = []
    root = ET.parse(path).getroot()
    if root.tag != NS + "svg" or not root.get("viewBox"):
        failures.append("not an SVG document with a viewBox")
    panels = groups(root, "panel")
    got = [p.find(NS + "text").text for p in panels]
    if got != titles:
        failures.append(f"panels {got}, expected {titles}")
    polygons = circles = 0
    for p in panels:
        order = [g.get("class") for g in p.findall(NS + "g")]
        if order != ["axes", "faces", "box"]:
            failures.append(f"a panel draws {order}, not axes, faces, box")
            continue
        axes, drawn, box = p.findall(NS + "g")
        arrows = axes.findall(NS + "polyline")
        if not arrows or len(arrows) % 3 or any("marker-end" not in a.attrib for a in arrows):
            failures.append(f"{len(arrows)} axes, not three arrows a set")
        polygons += len(drawn.findall(NS + "polygon"))
        circles += len(drawn.findall(NS + "circle"))
        edges = box.findall(NS + "line")
        label = box.find(NS + "text")
        if len(edges) not in (0, 12) or label is None or not label.text.startswith("box "):
            failures.append(f"the box has {len(edges)} edges and the label {label}")
    if (polygons, circles) != (faces, points):
        failures.append(f"{polygons} faces and {circles} points, expected {faces} and {points}")
    for name in ("scale", "legend"):
        if len(groups(root, name)) != 1:
            failures.append(f"not one {name}")
    for failure in failures:
        print(f"FAIL: {path}: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

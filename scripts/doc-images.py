#!/usr/bin/env python3
"""Re-makes the pictures under docs/ and the layer table of docs/ARCHITECTURE.md.

The two screens are copied from the real-window tests' saved screens
(build/ui-screens/<view>/<name>-light.png, written by the xvfb tests of a
build's CTest run); the layer diagram docs/layers.svg is drawn from the
layering table tests/layering/layers.txt.

Usage: scripts/doc-images.py [--screens DIR] [--diagram-only]
tests/docs/check_docs.py draws the diagram and the table with
render_layers() and render_table() and fails when docs/ differs from them.
"""
import argparse
import os
import shutil
import sys
from xml.sax.saxutils import escape

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "tests", "layering", "layers.txt")
DIAGRAM = os.path.join(ROOT, "docs", "layers.svg")
ARCHITECTURE = os.path.join(ROOT, "docs", "ARCHITECTURE.md")
BEGIN, END = "<!-- layer table: drawn by scripts/doc-images.py -->", "<!-- end of layer table -->"
# docs/<name>: the saved screen it is copied from, under build/ui-screens.
SCREENS = {
    "browser-preview.png": "preview/code-light.png",
    "dashboard.png": "dashboard/connection-full-light.png",
}
LIMIT = 400 * 1024  # all the screens together, bytes


def read_modules(path=TABLE):
    """The table's plain and "only" rows of the programs (not of their
    tests): {module: set of direct uses}, and the set of "only" rows."""
    rows, only = {}, set()
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if not line or ":" not in line:
                continue
            head, deps = line.split(":", 1)
            words = head.split()
            if len(words) > 1 and words[1] == "also":
                continue
            name = words[0]
            if name.endswith("/tests"):
                continue
            rows[name] = set(deps.split())
            if len(words) > 1 and words[1] == "only":
                only.add(name)
    return rows, only


def render_table(path=TABLE):
    """One line a row of the table, bottom to top as the table has them:
    the module, what it may use and the table's reason."""
    lines = [BEGIN]
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line, _, why = raw.partition("#")
            line = line.strip()
            if not line or ":" not in line:
                continue
            head, deps = line.split(":", 1)
            uses = ", ".join(f"`{d}`" for d in deps.split()) or "nothing of ours"
            why = why.strip()
            lines.append(f"- `{head.strip()}`: {uses}" + (f" ({why})" if why else ""))
    lines.append(END)
    return "\n".join(lines)


def with_table(document, path=TABLE):
    """The document with its table block replaced by a fresh one."""
    start, end = document.index(BEGIN), document.index(END) + len(END)
    return document[:start] + render_table(path) + document[end:]


def ranks(rows):
    """Each module's height: 0 for one that uses nothing, else one above the
    highest module it uses."""
    done = {}

    def rank(name):
        if name not in done:
            done[name] = 1 + max((rank(d) for d in rows[name] if d in rows), default=-1)
        return done[name]

    for name in rows:
        rank(name)
    return done


def render_layers(path=TABLE):
    """The diagram as SVG text: one band a height, the bottom at the bottom,
    an arrow from each module to each module its row names."""
    rows, only = read_modules(path)
    height = ranks(rows)
    top = max(height.values(), default=0)
    char, pad, box_h, gap_x, band = 7.0, 10, 24, 12, 64
    bands = [sorted(n for n in rows if height[n] == h) for h in range(top + 1)]

    def label(name):
        return name + (" (only)" if name in only else "")

    def width(name):
        return round(len(label(name)) * char + 2 * pad)

    widths = [sum(width(n) for n in b) + gap_x * (len(b) - 1) for b in bands]
    total_w = max(widths, default=0) + 40
    total_h = (top + 1) * band + 20
    place = {}
    for h, names in enumerate(bands):
        x = (total_w - widths[h]) / 2
        y = total_h - 20 - (h + 1) * band + (band - box_h) / 2
        for n in names:
            place[n] = (round(x), round(y), width(n))
            x += width(n) + gap_x

    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{total_w}" height="{total_h}" '
        f'viewBox="0 0 {total_w} {total_h}" font-family="monospace" font-size="12">',
        "<!-- Drawn by scripts/doc-images.py from tests/layering/layers.txt; do not edit. -->",
        '<defs><marker id="a" viewBox="0 0 8 8" refX="8" refY="4" markerWidth="6" markerHeight="6" '
        'orient="auto"><path d="M0,0 L8,4 L0,8 z" fill="#888"/></marker></defs>',
        f'<rect width="{total_w}" height="{total_h}" fill="#fff"/>',
    ]
    for n in sorted(rows):
        x, y, w = place[n]
        for d in sorted(rows[n]):
            if d not in place:
                continue
            dx, dy, dw = place[d]
            colour = "#c9c9e8" if n in only else "#999"
            out.append(
                f'<line x1="{x + w / 2:g}" y1="{y + box_h}" x2="{dx + dw / 2:g}" y2="{dy}" '
                f'stroke="{colour}" marker-end="url(#a)"/>'
            )
    for n in sorted(rows):
        x, y, w = place[n]
        fill = "#eef3fb" if n.startswith("core/") else "#fbf1e6"
        out.append(
            f'<g id="{escape(n)}"><rect x="{x}" y="{y}" width="{w}" height="{box_h}" rx="4" '
            f'fill="{fill}" stroke="#556"/><text x="{x + w / 2:g}" y="{y + 16}" '
            f'text-anchor="middle">{escape(label(n))}</text></g>'
        )
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--screens", default=os.path.join(ROOT, "build", "ui-screens"),
                        help="the real-window tests' saved screens (default: build/ui-screens)")
    parser.add_argument("--diagram-only", action="store_true", help="draw the layer diagram alone")
    args = parser.parse_args()
    os.makedirs(os.path.dirname(DIAGRAM), exist_ok=True)
    with open(DIAGRAM, "w", encoding="utf-8") as f:
        f.write(render_layers())
    print(f"wrote {os.path.relpath(DIAGRAM, ROOT)}")
    with open(ARCHITECTURE, encoding="utf-8") as f:
        document = f.read()
    with open(ARCHITECTURE, "w", encoding="utf-8") as f:
        f.write(with_table(document))
    print(f"wrote the layer table of {os.path.relpath(ARCHITECTURE, ROOT)}")
    if args.diagram_only:
        return 0
    total = 0
    for name, source in SCREENS.items():
        src = os.path.join(args.screens, source)
        if not os.path.isfile(src):
            sys.exit(f"doc-images: {src} is missing: run the real-window tests first "
                     "(ctest --test-dir build -R xvfb)")
        dst = os.path.join(ROOT, "docs", name)
        shutil.copyfile(src, dst)
        total += os.path.getsize(dst)
        print(f"wrote docs/{name} from {source}")
    if total > LIMIT:
        sys.exit(f"doc-images: the screens take {total} bytes, more than {LIMIT}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

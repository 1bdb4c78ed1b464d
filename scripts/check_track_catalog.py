#!/usr/bin/env python3
"""Checks each layout's start/finish line in the built-in track catalogue against its outline.

    check_track_catalog.py DATA_DIR [--catalog FILE] [--overrides FILE] [--venue ID ...]

The outlines are not shipped, so they are rebuilt from the data in DATA_DIR the way
generate_track_catalog.py builds the catalogue. A layout is reported when its line faces more
than MAX_LINE_BEARING_DEGREES (track_geometry.py) away from the outline's direction of travel at the point of the outline
nearest to the line's centre, or when that centre lies farther from the outline than the line is
wide, when the line is wider than MAX_LINE_WIDTH_METRES (wider than any track, so that it reaches
over to the track's other parts or to a pit lane), or when the outline runs through the line
more than once. A finding listed in ACCEPTED, with the reason it is safe, is printed but
passes. Prints one line per finding and the figures for the layouts checked; exits 1 when it found
anything. Standard library only.
"""
import argparse
import json
import math
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate_track_catalog as generator  # noqa: E402
import track_geometry as geo  # noqa: E402

# Wider than this, a start/finish line reaches beyond any track's edges and GPS error.
MAX_LINE_WIDTH_METRES = 40.0

# Findings known and safe, by layout and the finding's first word, with the reason.
ACCEPTED = {
    ("stc-motodrom", "spreewaldrin", "faces"):
        "The open data's outline lies some 20 m off the sample log's route at the start. The line "
        "stays on the route, where the logger's laps come out within 0.02 s; the outline's nearest "
        "stretch there is run the other way, and a pass the other way times no lap.",
}


def outline_passes_through(xy, bearing, width):
    """How often the outline runs forwards through a line through the origin of xy, `width` long and
    facing `bearing`: a pass the other way never times a lap."""
    h = math.radians(bearing)
    ux, uy = math.cos(h), -math.sin(h)  # along the line, to its right
    passes = 0
    for (x0, y0), (x1, y1) in zip(xy, xy[1:]):
        a0 = x0 * math.sin(h) + y0 * math.cos(h)
        a1 = x1 * math.sin(h) + y1 * math.cos(h)
        if not (a0 < 0 <= a1):
            continue
        f = a0 / (a0 - a1)
        across = (x0 + (x1 - x0) * f) * ux + (y0 + (y1 - y0) * f) * uy
        if abs(across) <= width / 2:
            passes += 1
    return passes


def check_layout(line, outline):
    """The findings for one line against its outline (points as (lat, lng)), as texts."""
    if len(outline) < 2:
        return ["no outline to check against"]
    centre = (line["center"]["lat"], line["center"]["lng"])
    plane = geo.Plane(centre)
    xy = [plane.to_xy(p) for p in outline]
    # A circuit's outline ends where it began; a hill climb's runs from start to finish.
    closed = geo.is_closed_outline(outline)
    if closed and xy[0] != xy[-1]:
        xy.append(xy[0])
    distance, index, point = geo.nearest_on_polyline((0.0, 0.0), xy)
    findings = []
    # Measured at the nearer end of the nearest segment, as the generator measures at a point.
    ends = (index, index + 1)
    vertex = min(ends, key=lambda i: math.hypot(xy[i][0] - point[0], xy[i][1] - point[1]))
    heading = geo.outline_heading_at(xy, vertex, closed=closed)
    off = geo.bearing_difference(heading, line["bearingDegrees"])
    if off > geo.MAX_LINE_BEARING_DEGREES:
        findings.append("faces %.1f° but the outline runs %.1f° there (%.1f° apart)"
                        % (line["bearingDegrees"], heading, off))
    if distance > line["widthMetres"]:
        findings.append("lies %.1f m from the outline, farther than its width of %.1f m"
                        % (distance, line["widthMetres"]))
    if line["widthMetres"] > MAX_LINE_WIDTH_METRES:
        findings.append("is %.1f m wide, wider than any track (%.1f m)" % (line["widthMetres"], MAX_LINE_WIDTH_METRES))
    passes = outline_passes_through(xy, line["bearingDegrees"], line["widthMetres"])
    if passes > 1:
        findings.append("has the outline run through it %d times" % passes)
    return findings


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("data_dir")
    parser.add_argument("--catalog", default=generator.DEFAULT_OUTPUT)
    parser.add_argument("--overrides", default=generator.DEFAULT_OVERRIDES)
    parser.add_argument("--venue", action="append", default=[], help="check only this venue id (repeatable)")
    args = parser.parse_args()

    overrides = {}
    if os.path.exists(args.overrides):
        with open(args.overrides, encoding="utf-8") as f:
            overrides = json.load(f)
    _, _, outlines = generator.build_catalog(args.data_dir, overrides)
    with open(args.catalog, encoding="utf-8") as f:
        catalog = json.load(f)

    figures = {"layouts": 0, "withoutLine": 0, "withoutOutline": 0, "facingAway": 0, "offOutline": 0,
               "tooWide": 0, "crossedTwice": 0}
    reported = 0
    for venue in catalog["tracks"]:
        if args.venue and venue["id"] not in args.venue:
            continue
        for layout in venue["layouts"]:
            figures["layouts"] += 1
            line = layout.get("startFinishLine")
            if not line:
                figures["withoutLine"] += 1
                continue
            outline = outlines.get((venue["id"], layout["id"]))
            if outline is None or len(outline) < 2:
                figures["withoutOutline"] += 1
                continue
            findings = check_layout(line, outline)
            figures["facingAway"] += sum(1 for f in findings if f.startswith("faces"))
            figures["offOutline"] += sum(1 for f in findings if f.startswith("lies"))
            figures["tooWide"] += sum(1 for f in findings if f.startswith("is "))
            figures["crossedTwice"] += sum(1 for f in findings if f.startswith("has "))
            for finding in findings:
                reason = ACCEPTED.get((venue["id"], layout["id"], finding.split(" ", 1)[0]))
                if reason:
                    print("%s/%s: %s (accepted: %s)" % (venue["id"], layout["id"], finding, reason))
                    continue
                print("%s/%s: %s" % (venue["id"], layout["id"], finding))
                reported += 1
    json.dump(figures, sys.stdout, indent=2)
    sys.stdout.write("\n")
    return 1 if reported else 0


if __name__ == "__main__":
    sys.exit(main())

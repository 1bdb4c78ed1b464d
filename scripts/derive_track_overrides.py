"""Measures sector lines and corners of a few venues from real logger files recorded there.

Called by generate_track_catalog.py --derive-overrides LOGS_DIR; the result is written to the
overrides file, so building the catalogue never needs the logs. Per log: its fixes and its own
lap markers (lap numbers, beacon times) and split traps where the logger stored them; the
catalogue layout whose outline the log's laps follow; the corners of its fastest complete lap
(numbered in lap order, not official turn numbers); and the split traps in the order a lap
passes them. Standard library only.
"""
import csv
import json
import math
import os
import zipfile

import track_geometry as geo

# A log belongs to the layout whose outline its lap follows within this mean distance.
LAYOUT_MATCH_METRES = 25.0


def _rows(path, header_prefix):
    """The lines before the header, and the CSV rows from the header on (comment lines dropped)."""
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        lines = f.read().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(header_prefix))
    body = [line for line in lines[start:] if line and not line.startswith("#")]
    return lines[:start], list(csv.reader(body))


def _number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def read_race_chrono_v3(path):
    """Fixes (t, lat, lng), lap boundary times from lap_number changes, and the GPS fix rate."""
    _, rows = _rows(path, "timestamp,")
    header = rows[0]
    sources = rows[2]
    lat_col = header.index("latitude")
    lng_col = header.index("longitude")
    time_col = header.index("elapsed_time")
    lap_col = header.index("lap_number")
    rate_col = next(i for i, n in enumerate(header) if n == "device_update_rate" and "gps" in sources[i])
    rate = None
    fixes, boundaries = [], []
    last_lap = None
    for row in rows[3:]:
        t = _number(row[time_col])
        lap = _number(row[lap_col]) if len(row) > lap_col else None
        if t is None:
            continue
        if lap is not None:
            if last_lap is not None and lap != last_lap:
                boundaries.append(t)
            last_lap = lap
        lat, lng = _number(row[lat_col]), _number(row[lng_col])
        if lat is not None and lng is not None:
            fixes.append((t, lat, lng))
            rate = rate or _number(row[rate_col])
    return fixes, boundaries, rate


def read_race_chrono_traps(path):
    """Split traps of a RaceChrono archive's track (coordinates in 1/6,000,000 degree)."""
    with zipfile.ZipFile(path) as archive:
        track = json.loads(archive.read("trackId.json").decode("utf-8"))["track"]
    traps = []
    for trap in track.get("traps", []):
        traps.append({
            "name": trap["name"],
            "kind": "startFinish" if trap.get("type") == 3 else "split",
            "center": (trap["centerLatitude"] / 6e6, trap["centerLongitude"] / 6e6),
            "bearing": trap["bearing"] / 1000.0,
            # Stored in millimetres, as the bearing is in thousandths of a degree.
            "width": trap["width"] / 1000.0,
        })
    return traps


def read_aim_csv(path):
    """Fixes, the beacon marker times (the last marker is the end of the recording), sample rate."""
    head, rows = _rows(path, "Time,GPS")
    markers = []
    rate = None
    for line in head:
        cells = line.split(",")
        if cells[0] == "Beacon Markers":
            markers = [v for v in (_number(c) for c in cells[1:]) if v is not None]
        elif cells[0] == "Sample Rate":
            rate = _number(cells[1])
    header = rows[0]
    t_col = header.index("Time")
    lat_col = header.index("GPS Latitude")
    lng_col = header.index("GPS Longitude")
    fixes = []
    for row in rows[2:]:
        if len(row) <= max(lat_col, lng_col):
            continue
        t, lat, lng = _number(row[t_col]), _number(row[lat_col]), _number(row[lng_col])
        if t is not None and lat is not None and lng is not None and (lat, lng) != (0.0, 0.0):
            fixes.append((t, lat, lng))
    duration = fixes[-1][0] if fixes else 0
    return fixes, [m for m in markers if m < duration - 1.0], rate


def read_track_addict(path):
    """Fixes of the rows with a fresh GPS update, and the times where the lap number changes."""
    _, rows = _rows(path, '"Time"')
    header = rows[0]
    t_col, lap_col = header.index("Time"), header.index("Lap")
    upd_col = header.index("GPS_Update")
    lat_col, lng_col = header.index("Latitude"), header.index("Longitude")
    fixes, boundaries = [], []
    last_lap = None
    for row in rows[1:]:
        t = _number(row[t_col])
        lap = _number(row[lap_col])
        if t is None or lap is None:
            continue
        if last_lap is not None and lap != last_lap:
            boundaries.append(t)
        last_lap = lap
        if row[upd_col] == "1":
            fixes.append((t, float(row[lat_col]), float(row[lng_col])))
    return fixes, boundaries, None


def position_at(fixes, t):
    lo, hi = 0, len(fixes) - 1
    if t <= fixes[0][0]:
        return fixes[0][1:]
    if t >= fixes[-1][0]:
        return fixes[-1][1:]
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if fixes[mid][0] <= t:
            lo = mid
        else:
            hi = mid
    a, b = fixes[lo], fixes[hi]
    f = 0.0 if b[0] == a[0] else (t - a[0]) / (b[0] - a[0])
    return (a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f)


def heading_at(fixes, t, span=1.0):
    return geo.initial_bearing(position_at(fixes, t - span), position_at(fixes, t + span))


def complete_laps(fixes, boundaries):
    """(start, end, points) of each lap between two markers, fastest first."""
    laps = []
    for a, b in zip(boundaries, boundaries[1:]):
        pts = [position_at(fixes, a)] + [(la, ln) for t, la, ln in fixes if a < t < b] + [position_at(fixes, b)]
        laps.append((b - a, a, b, pts))
    laps.sort()
    return [(a, b, pts) for _, a, b, pts in laps]


def best_layout(layouts, lap_points):
    sample = lap_points[:: max(1, len(lap_points) // 200)]
    near = [l for l in layouts if geo.haversine(l["start"], sample[0]) < 5000 and len(l["pts"]) >= 10]
    best = None
    for layout in near:
        plane = geo.Plane(layout["start"])
        outline = [plane.to_xy(p) for p in layout["pts"]] + [plane.to_xy(layout["pts"][0])]
        lap = [plane.to_xy(p) for p in sample]
        # Both ways, so that neither a layout that is part of the lap nor one that holds it wins.
        there = sum(geo.distance_to_polyline(p, outline) for p in lap) / len(lap)
        back = sum(geo.distance_to_polyline(p, lap) for p in outline) / len(outline)
        score = (there + back) / 2
        if best is None or score < best[0]:
            best = (score, layout)
    if best is None or best[0] > LAYOUT_MATCH_METRES:
        return None, None, False
    layout = best[1]
    # The direction the lap passes the layout's start/finish point, against the layout's own.
    nearest = min(range(len(lap_points) - 1), key=lambda i: geo.haversine(lap_points[i], layout["start"]))
    j = min(len(lap_points) - 1, nearest + 1)
    while j < len(lap_points) - 1 and geo.haversine(lap_points[nearest], lap_points[j]) < 5.0:
        j += 1
    heading = geo.initial_bearing(lap_points[nearest], lap_points[j])
    reversed_ = layout["bearing"] is not None and geo.bearing_difference(heading, layout["bearing"]) > 90.0
    return layout, best[0], reversed_


def line_json(center, bearing, width):
    return {"center": geo.point_json(center), "bearingDegrees": round(bearing % 360.0, 1), "widthMetres": width}


def segments_from_traps(traps, lap_points):
    """Split traps as segments numbered in the order a lap passes them."""
    plane = geo.Plane(lap_points[0])
    path = [plane.to_xy(p) for p in lap_points]
    cumulative = [0.0]
    for i in range(1, len(path)):
        cumulative.append(cumulative[-1] + math.hypot(path[i][0] - path[i - 1][0], path[i][1] - path[i - 1][1]))

    def along(p):
        q = plane.to_xy(p)
        i = min(range(len(path)), key=lambda k: math.hypot(path[k][0] - q[0], path[k][1] - q[1]))
        return cumulative[i]

    splits = sorted((t for t in traps if t["kind"] == "split"), key=lambda t: along(t["center"]))
    return [{
        "id": "s%d" % (index + 1),
        "sectorIndex": index + 1,
        "splitLine": line_json(trap["center"], trap["bearing"], trap["width"]),
    } for index, trap in enumerate(splits)]


def corners_of_lap(lap_points, fix_spacing):
    corners = []
    for index, corner in enumerate(geo.detect_corners(lap_points, closed=True, fix_spacing_metres=fix_spacing)):
        corners.append({
            "name": "Turn %d" % (index + 1),
            "direction": corner["direction"],
            "center": geo.point_json(corner["apex"]),
        })
    return corners


# The sample logs recorded at a circuit, by path under the logs folder, with their reader.
LOGS = [
    ("racechrono/rc_v3_tianma_lap9_obd_25hz.csv", read_race_chrono_v3, None),
    ("racechrono/rc_v3_taupo_race2_lap6_can.csv", read_race_chrono_v3, "racechrono/rc_session_taupo_race2_lap6.rcz"),
    ("aim/aim_mychron_kart_sskc_20hz.csv", read_aim_csv, None),
    ("trackaddict/trackaddict_435_android_spreewaldring.csv", read_track_addict, None),
    ("gpx/racekeeper_mettet_r8_converted.gpx", None, None),
]


def derive(logs_dir, layouts):
    result = {"note": "Measured from the sample logs by derive_track_overrides.py; edit by re-deriving.",
              "layouts": [], "skipped": []}
    for relative, reader, traps_file in LOGS:
        if reader is None:
            result["skipped"].append({"log": relative, "reason": "no lap or split markers"})
            continue
        fixes, boundaries, rate = reader(os.path.join(logs_dir, relative))
        laps = complete_laps(fixes, boundaries)
        if not laps:
            result["skipped"].append({"log": relative, "reason": "no complete lap"})
            continue
        start, end, lap_points = laps[0]
        layout, fit, reversed_ = best_layout(layouts, lap_points)
        if layout is None:
            result["skipped"].append({"log": relative, "reason": "no catalogue layout follows its lap"})
            continue
        crossings = [position_at(fixes, t) for t in boundaries]
        centre = (sum(p[0] for p in crossings) / len(crossings), sum(p[1] for p in crossings) / len(crossings))
        bearing = heading_at(fixes, boundaries[0])
        spacing = geo.path_length(lap_points) / (end - start) / rate if rate else None
        entry = {
            "layoutFile": layout["file"],
            "log": relative,
            "lapSeconds": round(end - start, 3),
            "outlineFitMetres": round(fit, 1),
            "logStartFinish": dict(line_json(centre, bearing, 0),
                                   metresFromCatalogue=round(geo.haversine(centre, layout["start"]), 1)),
        }
        entry["logStartFinish"].pop("widthMetres")
        if reversed_:
            # The log runs the layout the other way round: that direction becomes a layout of its
            # own, timed at the line the logger's own lap markers were taken at.
            entry["reverseLayout"] = {"center": geo.point_json(centre), "bearingDegrees": round(bearing, 1)}
        if traps_file:
            traps = read_race_chrono_traps(os.path.join(logs_dir, traps_file))
            entry["segments"] = segments_from_traps(traps, lap_points)
        entry["corners"] = corners_of_lap(lap_points, spacing)
        result["layouts"].append(entry)
    return result

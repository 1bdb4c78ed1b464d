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
import re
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
    """Fixes (t, lat, lng), lap boundary times from lap_number changes, the GPS fix rate, and the
    fixes that lap timing takes (here all of them)."""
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
    return fixes, boundaries, rate, fixes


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
    return fixes, [m for m in markers if m < duration - 1.0], rate, fixes


def _stated_lap_seconds(path):
    """The "# Lap N: h:mm:ss.sss" comments of a TrackAddict log: the logger's own lap times."""
    stated = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            match = re.match(r"#\s*Lap\s+(\d+)\s*:\s*(\d+):(\d+):(\d+(?:\.\d+)?)\s*$", line)
            if match:
                h, m, s = int(match.group(2)), int(match.group(3)), float(match.group(4))
                stated[int(match.group(1))] = h * 3600 + m * 60 + s
    return stated


def read_track_addict(path):
    """Fixes of the rows with a fresh GPS update, and the logger's crossing times: the lap column
    changes on the first fix after a crossing, so where the file states every lap's time from
    the start of the recording on, the crossings are those times added up."""
    _, rows = _rows(path, '"Time"')
    header = rows[0]
    t_col, lap_col = header.index("Time"), header.index("Lap")
    upd_col = header.index("GPS_Update")
    lat_col, lng_col = header.index("Latitude"), header.index("Longitude")
    speed_col, accuracy_col = header.index("Speed (Km/h)"), header.index("Accuracy (m)")
    timing = []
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
            speed, accuracy = _number(row[speed_col]), _number(row[accuracy_col])
            if (speed is None or speed >= TIMING_MIN_SPEED_KPH) and \
                    (accuracy is None or accuracy <= TIMING_MAX_ACCURACY_METRES):
                timing.append(fixes[-1])
    stated = _stated_lap_seconds(path)
    if fixes and sorted(stated) == list(range(len(boundaries))) and fixes[0][0] == 0:
        crossings, total = [], 0.0
        for lap in range(len(boundaries)):
            total += stated[lap]
            crossings.append(round(total, 3))
        boundaries = crossings
    return fixes, boundaries, None, timing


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


# The program's lap timing passes over fixes slower than this or less accurate than this.
TIMING_MIN_SPEED_KPH = 15.0
TIMING_MAX_ACCURACY_METRES = 25.0
# The program must time each of the logger's laps within this of the logger's own time.
LAP_AGREEMENT_SECONDS = 0.05
# A crossing of ours belongs to one of the logger's when they lie this close in time.
SAME_CROSSING_SECONDS = 5.0
MINIMUM_LAP_SECONDS = 20.0
# A fitted gate is never narrower than the generated ones.
MINIMUM_GATE_METRES = 20.0
# A fitted gate is never wider than this: wider, it reaches over to other parts of a track.
MAXIMUM_GATE_METRES = 40.0
# A fitted line lies within this of the logger's crossings.
FIT_RADIUS_METRES = 150.0


def logger_laps(boundaries):
    return [(a, b) for a, b in zip(boundaries, boundaries[1:]) if b - a >= MINIMUM_LAP_SECONDS]


def matched_crossings(fixes, boundaries, center, bearing, width=None):
    """Our crossing nearest to each of the logger's, as (time, across) or None."""
    ours = geo.gate_crossings(fixes, center, bearing, width)
    result = []
    for t in boundaries:
        near = [c for c in ours if abs(c[0] - t) <= SAME_CROSSING_SECONDS]
        result.append(min(near, key=lambda c: abs(c[0] - t)) if near else None)
    return result


def holds_stop(fixes, a, b):
    """Whether the timed fixes pause for longer than the lap timing bridges within a lap: a stop
    (in the pits, say), after which the program times the lap as an out lap, not against the
    logger's time."""
    times = [t for t, _, _ in fixes if a <= t <= b]
    return any(t1 - t0 > geo.GATE_GAP_RESET_SECONDS for t0, t1 in zip(times, times[1:]))


def lap_errors(fixes, boundaries, center, bearing, width=None):
    """Our lap time minus the logger's for each of its laps, None where we miss a crossing;
    "stop" for a lap that holds a stop."""
    crossings = dict(zip(boundaries, matched_crossings(fixes, boundaries, center, bearing, width)))
    errors = []
    for a, b in logger_laps(boundaries):
        if holds_stop(fixes, a, b):
            errors.append("stop")
        elif crossings[a] is None or crossings[b] is None:
            errors.append(None)
        else:
            errors.append((crossings[b][0] - crossings[a][0]) - (b - a))
    return errors


def reproduces_laps(errors):
    return all(e == "stop" or (e is not None and abs(e) <= LAP_AGREEMENT_SECONDS) for e in errors)


def rounded_errors(errors):
    return [e if e is None or e == "stop" else round(e, 3) for e in errors]


def extra_crossings(crossings, boundaries):
    """Those of our crossings that close a lap (MINIMUM_LAP_SECONDS after the one before) and lie
    near none of the logger's: each would time a lap the logger never drove, one faster than any of
    its own where the route passes the line again in the pits."""
    extra, last = [], None
    for t, _ in crossings:
        if last is not None and t - last < MINIMUM_LAP_SECONDS:
            continue
        last = t
        if all(abs(t - b) > SAME_CROSSING_SECONDS for b in boundaries):
            extra.append(t)
    return extra


def fit_start_finish(fixes, boundaries, center, bearing):
    """(centre, bearing, width) of the line at which the route crosses nowhere but at the logger's
    crossings and the most of its laps come out at its own times; the narrower line, the squared
    errors of those laps and the nearer one to the first estimate deciding between equals.
    Bearings within 20 degrees of the estimate, centres within 40 m behind to 60 m past it and 20 m
    either side, widths from MINIMUM_GATE_METRES to MAXIMUM_GATE_METRES. Where the route passes
    near the line elsewhere (a pit lane beside the start), no width of a line at the logger's own
    spot tells those passes apart, and the line moves to where the two roads part."""
    plane = geo.Plane(center)
    # Only fixes near the estimate can cross a line this close to it; stops are judged on all.
    near = [f for f in fixes if math.hypot(*plane.to_xy(f[1:])) <= FIT_RADIUS_METRES]
    stops = [holds_stop(fixes, a, b) for a, b in logger_laps(boundaries)]
    widths = range(int(MINIMUM_GATE_METRES), int(MAXIMUM_GATE_METRES) + 1, 5)
    best = None
    for half_degrees in range(-20, 21):
        heading = (bearing + half_degrees) % 360.0
        h = math.radians(heading)
        for step in range(-20, 31):
            for side in range(-10, 11):
                along, across = step * 2.0, side * 2.0
                at = plane.to_latlng((along * math.sin(h) + across * math.cos(h),
                                      along * math.cos(h) - across * math.sin(h)))
                every = geo.gate_crossings(near, at, heading)
                for width in widths:
                    ours = [c for c in every if abs(c[1]) <= width / 2]
                    extra = extra_crossings(ours, boundaries)
                    crossings = {}
                    for b in boundaries:
                        close = [c for c in ours if abs(c[0] - b) <= SAME_CROSSING_SECONDS]
                        crossings[b] = min(close, key=lambda c: abs(c[0] - b)) if close else None
                    errors = [(crossings[b][0] - crossings[a][0]) - (b - a)
                              for stop, (a, b) in zip(stops, logger_laps(boundaries))
                              if not stop and crossings[a] is not None and crossings[b] is not None]
                    good = [e for e in errors if abs(e) <= LAP_AGREEMENT_SECONDS]
                    rank = (len(extra), -len(good), width, round(sum(e * e for e in good), 6),
                            math.hypot(along, across))
                    if best is None or rank < best[0]:
                        best = (rank, at, heading, float(width))
    return best[1], best[2], best[3]


def start_finish_for_log(fixes, boundaries, layout, entry, traps):
    """A start/finish line of the logger's own for a layout whose generated line does not time the
    logger's laps as the logger did: its stored start/finish trap where the file has one, else the
    line fitted to its lap times. None when the generated line already agrees."""
    if layout["bearing"] is None:
        return None
    if entry.get("reverseLayout"):
        line = entry["reverseLayout"]
        current = ((line["center"]["lat"], line["center"]["lng"]), line["bearingDegrees"])
    else:
        current = (layout["start"], layout["bearing"])
    before = lap_errors(fixes, boundaries, current[0], current[1], MINIMUM_GATE_METRES)
    entry["generatedLineLapErrorsSeconds"] = rounded_errors(before)
    if reproduces_laps(before):
        return None
    start_finish = [t for t in traps if t["kind"] == "startFinish"]
    if start_finish:
        trap = start_finish[0]
        # A trap wider than any track (Taupo's is 100 m) would also catch a pass of the pit lane or
        # another part of the track: it is narrowed about its own centre, which times the
        # logger's laps as the whole trap does.
        center, bearing, width = trap["center"], trap["bearing"], min(trap["width"], MAXIMUM_GATE_METRES)
        source = "logger's start/finish trap"
        if width < trap["width"]:
            source += ", narrowed from %.0f m" % trap["width"]
    else:
        estimate = entry["logStartFinish"]
        center, bearing, width = fit_start_finish(fixes, boundaries,
                                                  (estimate["center"]["lat"], estimate["center"]["lng"]),
                                                  estimate["bearingDegrees"])
        source = "fitted to the logger's lap times"
    after = lap_errors(fixes, boundaries, center, bearing, width)
    gate = line_json(center, bearing, width)
    gate["source"] = source
    gate["lapErrorsSeconds"] = rounded_errors(after)
    return gate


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
        fixes, boundaries, rate, timing = reader(os.path.join(logs_dir, relative))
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
        traps = read_race_chrono_traps(os.path.join(logs_dir, traps_file)) if traps_file else []
        if traps:
            entry["segments"] = segments_from_traps(traps, lap_points)
        gate = start_finish_for_log(timing, boundaries, layout, entry, traps)
        if gate:
            entry["startFinishLine"] = gate
        entry["corners"] = corners_of_lap(lap_points, spacing)
        result["layouts"].append(entry)
    return result

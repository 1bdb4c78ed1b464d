#!/usr/bin/env python3
"""Builds the built-in track catalogue from two openly licensed track data sets.

    generate_track_catalog.py DATA_DIR [--output FILE] [--overrides FILE]
                              [--derive-overrides LOGS_DIR]

DATA_DIR holds zaggyai-track_data.jsonl.gz and racetrackdb.json.gz. The sector lines and
corners of the venues where our sample logs were recorded live in the overrides file
(scripts/track_catalog_overrides.json); --derive-overrides LOGS_DIR measures them again from
the logs (derive_track_overrides.py) and rewrites that file first. Standard library only.
"""
import argparse
import gzip
import json
import math
import os
import re
import sys
import unicodedata

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import track_geometry as geo  # noqa: E402
import track_names as names  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUTPUT = os.path.join(REPO, "quintrel_core", "features", "tracks", "assets", "track_catalog.json")
DEFAULT_OVERRIDES = os.path.join(REPO, "scripts", "track_catalog_overrides.json")

# Full width of every generated start/finish gate. Wide enough for a circuit's track plus GPS
# error either side, narrow enough not to catch a parallel pit lane or a kart track next door.
START_FINISH_WIDTH_METRES = 20.0
# Layouts of one name whose start/finish points lie further apart than this are different venues;
# closer ones are one venue, also where the source lists the same club's sites a few km apart.
VENUE_SPLIT_METRES = 10000.0
# Two layouts of a venue are one when they start within this distance, head the same way and
# trace the same outline: no part of either lies further than DUPLICATE_OUTLINE_METRES from the
# other, so a variant that differs in one hairpin stays its own layout.
DUPLICATE_START_METRES = 15.0
DUPLICATE_BEARING_DEGREES = 30.0
DUPLICATE_LENGTH_RATIO = 0.02
DUPLICATE_OUTLINE_METRES = 5.0
# A second-set venue belongs to one of ours when its centre lies this close to one of our
# layouts' start/finish points (with a similar name), or within the tight radius whatever its name.
ATTACH_NAMED_METRES = 3000.0
ATTACH_ANY_METRES = 500.0


def slug(text):
    folded = unicodedata.normalize("NFKD", text).encode("ascii", "ignore").decode("ascii")
    return re.sub(r"[^a-z0-9]+", "-", folded.lower()).strip("-")


def name_key(text):
    return slug(text).replace("-", " ")


# Words too common in venue names to tell two venues apart.
GENERIC_NAME_WORDS = {
    "circuit", "circuito", "raceway", "race", "racing", "track", "park", "motorsport", "motorsports",
    "speedway", "international", "club", "kart", "karting", "the", "and", "motor", "ring", "course",
    "road", "pista", "autodromo", "kartodromo", "full", "north", "south", "east", "west", "grand", "prix",
}


def name_tokens(text):
    return {t for t in name_key(text).split() if len(t) > 2 and t not in GENERIC_NAME_WORDS}


def unique_id(base, taken):
    candidate = base or "track"
    n = 2
    while candidate in taken:
        candidate = "%s-%d" % (base or "track", n)
        n += 1
    taken.add(candidate)
    return candidate


def load_layouts(data_dir):
    layouts = []
    with gzip.open(os.path.join(data_dir, "zaggyai-track_data.jsonl.gz"), "rt", encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                continue
            raw = json.loads(line)
            pts = [(p["lat"] / 1e7, p["lon"] / 1e7) for p in raw["pts"]]
            start = (raw["start_finish"]["lat"] / 1e7, raw["start_finish"]["lon"] / 1e7)
            if not pts:
                pts = [start]
            layouts.append({
                "file": raw["file"],
                "name": raw["name"].strip(),
                "shortName": (raw.get("short_name") or "").strip(),
                "start": start,
                "pts": pts,
                "bearing": geo.start_line_bearing(pts),
                "length": geo.path_length(pts),
            })
    layouts.sort(key=lambda l: l["file"])
    return layouts


def load_venue_db(data_dir):
    with gzip.open(os.path.join(data_dir, "racetrackdb.json.gz"), "rt", encoding="utf-8") as f:
        return json.load(f)


def group_venues(layouts):
    """Layouts of one name, split into places by single-linkage over VENUE_SPLIT_METRES."""
    by_name = {}
    for layout in layouts:
        by_name.setdefault(name_key(layout["name"]), []).append(layout)
    venues = []
    for key in sorted(by_name):
        members = by_name[key]
        clusters = []
        for layout in members:
            joined = [c for c in clusters
                      if any(geo.haversine(layout["start"], o["start"]) <= VENUE_SPLIT_METRES for o in c)]
            merged = [layout]
            for c in joined:
                merged.extend(c)
                clusters.remove(c)
            clusters.append(merged)
        for cluster in clusters:
            cluster.sort(key=lambda l: l["file"])
            venues.append({"layouts": cluster})
    return venues


def same_layout(a, b):
    if geo.haversine(a["start"], b["start"]) > DUPLICATE_START_METRES:
        return False
    if a["bearing"] is not None and b["bearing"] is not None:
        if geo.bearing_difference(a["bearing"], b["bearing"]) > DUPLICATE_BEARING_DEGREES:
            return False
    longer = max(a["length"], b["length"], 1.0)
    if abs(a["length"] - b["length"]) / longer > DUPLICATE_LENGTH_RATIO:
        return False
    return geo.outline_distance(a["pts"], b["pts"]) <= DUPLICATE_OUTLINE_METRES


def merge_duplicates(venue):
    kept = []
    merged = 0
    # The richer outline survives a merge.
    for layout in sorted(venue["layouts"], key=lambda l: (-len(l["pts"]), l["file"])):
        twin = next((k for k in kept if same_layout(k, layout)), None)
        if twin is None:
            kept.append(layout)
        else:
            merged += 1
            if not twin["shortName"] and layout["shortName"]:
                twin["shortName"] = layout["shortName"]
    venue["layouts"] = kept
    return merged


def attach_venue_db(venues, db):
    """Pairs second-set venues with ours; returns (attached pairs, unmatched venues)."""
    attached = []
    unmatched = []
    for entry in sorted(db, key=lambda e: e["id"]):
        gps = entry.get("locationGps") or {}
        if gps.get("latitude") is None or gps.get("longitude") is None:
            unmatched.append(entry)
            continue
        centre = (gps["latitude"], gps["longitude"])
        tokens = name_tokens(entry["name"])
        best = None
        for venue in venues:
            distance = min(geo.haversine(centre, l["start"]) for l in venue["layouts"])
            if distance > ATTACH_NAMED_METRES:
                continue
            named = bool(tokens & name_tokens(venue["layouts"][0]["name"]))
            if not named and distance > ATTACH_ANY_METRES:
                continue
            rank = (0 if named else 1, distance)
            if best is None or rank < best[0]:
                best = (rank, venue)
        if best is None:
            unmatched.append(entry)
        else:
            attached.append((entry, best[1]))
    return attached, unmatched


def turn_labels(entry):
    """The numbered turns of a second-set venue as (sort key, label, name), or []."""
    result = []
    seen = set()
    for item in (entry.get("turns") or {}).get("items") or []:
        number = item.get("number")
        name = (item.get("name") or "").strip()
        if not isinstance(number, int):
            continue
        match = re.fullmatch(r"turn\s*(\d+)([a-z]?)", name.lower())
        label = match.group(1) + match.group(2) if match else str(number)
        if label in seen:
            continue
        seen.add(label)
        suffix = label[len(str(number)):] if label.startswith(str(number)) else ""
        result.append(((number, suffix), label, name if not match else ""))
    result.sort()
    return result


def named_turns_on_outline(layout, entry):
    """Numbered turns placed on the outline's corners, when both count the same, else []."""
    labels = turn_labels(entry)
    if not labels or len(layout["pts"]) < 10:
        return []
    corners = geo.detect_corners(layout["pts"], closed=True)
    if len(corners) != len(labels):
        return []
    result = []
    for (_, label, name), corner in zip(labels, corners):
        item = {"name": name} if name else {}
        item["turn"] = label
        item.update(corner_json(corner))
        result.append(item)
    return result


def corner_json(corner):
    return {
        "direction": corner["direction"],
        "center": geo.point_json(corner["apex"]),
        "entry": geo.point_json(corner["entry"]),
        "exit": geo.point_json(corner["exit"]),
    }


def start_finish_json(center, bearing, width=START_FINISH_WIDTH_METRES):
    return {"center": geo.point_json(center), "bearingDegrees": round(bearing, 1), "widthMetres": width}


def logger_line_json(line):
    return start_finish_json((line["center"]["lat"], line["center"]["lng"]), line["bearingDegrees"],
                             line["widthMetres"])


def layout_json(layout, layout_id, with_name, is_default, override):
    result = {"id": layout_id}
    if with_name and layout["displayName"]:
        result["name"] = layout["displayName"]
    if is_default:
        result["isDefault"] = True
    if layout.get("loggerLine"):
        result["startFinishLine"] = logger_line_json(layout["loggerLine"])
    elif layout["bearing"] is not None:
        result["startFinishLine"] = start_finish_json(layout["start"], layout["bearing"])
    corners = layout.get("corners") or []
    if override and not override.get("reverseLayout"):
        if override.get("segments"):
            result["segments"] = override["segments"]
        corners = override.get("corners") or corners
    if corners:
        result["corners"] = corners
    return result


def reverse_layout_json(layout, layout_id, override):
    """The layout driven the other way round, as a log recorded it."""
    line = override["reverseLayout"]
    result = {"id": layout_id + "-reverse", "name": (layout["displayName"] + " reverse").strip()}
    result["startFinishLine"] = start_finish_json((line["center"]["lat"], line["center"]["lng"]),
                                                  line["bearingDegrees"])
    if override.get("segments"):
        result["segments"] = override["segments"]
    if override.get("corners"):
        result["corners"] = override["corners"]
    return result


def venue_name(name):
    return names.humanize_id_name(name) if names.is_id_name(name) else name


def apply_logger_lines(venues, by_file):
    """Moves the start/finish line of a layout measured from a sample log, and of the layouts of
    its venue that start at the same place the same way, to the logger's own line."""
    moved = 0
    for venue in venues:
        for layout in venue["layouts"]:
            line = by_file.get(layout["file"], {}).get("startFinishLine")
            if not line:
                continue
            for other in venue["layouts"]:
                if other is layout or (geo.haversine(other["start"], layout["start"]) <= DUPLICATE_START_METRES
                                       and other["bearing"] is not None and layout["bearing"] is not None
                                       and geo.bearing_difference(other["bearing"], layout["bearing"])
                                       <= DUPLICATE_BEARING_DEGREES):
                    other["loggerLine"] = line
                    moved += 1
    return moved


def name_layouts(venues):
    """Every layout's shown name: its short name with cut words written out from the full names of
    its venue and of the venues around it. Answers how many names shown in the catalogue changed."""
    cells = {}
    for venue in venues:
        lat, lng = venue["layouts"][0]["start"]
        cells.setdefault((int(math.floor(lat * 10)), int(math.floor(lng * 10))), []).append(venue)
    changed = 0
    for venue in venues:
        first = venue["layouts"][0]
        lat, lng = first["start"]
        cell = (int(math.floor(lat * 10)), int(math.floor(lng * 10)))
        full_words = names.words(venue_name(first["name"]))
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                for other in cells.get((cell[0] + dy, cell[1] + dx), []):
                    if other is not venue and geo.haversine(other["layouts"][0]["start"], first["start"]) \
                            <= VENUE_SPLIT_METRES:
                        full_words += names.words(venue_name(other["layouts"][0]["name"]))
        sibling_words = [w for l in venue["layouts"] for w in names.words(l["shortName"])]
        for layout in venue["layouts"]:
            layout["displayName"] = names.expand_short_name(layout["shortName"], full_words, sibling_words)
            if layout["displayName"] != layout["shortName"] and len(venue["layouts"]) > 1:
                changed += 1
    return changed


def tell_apart_same_names(tracks):
    """Venues far apart that share a name: each gets its short name's place word or its position
    in brackets. Answers how many names changed."""
    by_name = {}
    for track in tracks:
        by_name.setdefault(track["name"].lower(), []).append(track)
    changed = 0
    for group in by_name.values():
        if len(group) < 2:
            continue
        labels = [names.distinguishing_word(t["_short"], t["name"]) for t in group]
        if len({l for l in labels if l}) != sum(1 for l in labels if l):
            labels = [None] * len(group)
        placed = [l or names.place_label(t["_at"]) for l, t in zip(labels, group)]
        for track, label in zip(group, placed):
            track["name"] = "%s (%s)" % (track["name"], label)
            changed += 1
    return changed


def build_catalog(data_dir, overrides):
    layouts = load_layouts(data_dir)
    venues = group_venues(layouts)
    merged = sum(merge_duplicates(v) for v in venues)
    attached, unmatched = attach_venue_db(venues, load_venue_db(data_dir))
    turns_placed = 0
    for entry, venue in attached:
        default = max(venue["layouts"], key=lambda l: (l["length"], l["file"]))
        if default.get("corners"):
            continue
        corners = named_turns_on_outline(default, entry)
        if corners:
            default["corners"] = corners
            turns_placed += 1

    by_file = {o["layoutFile"]: o for o in overrides.get("layouts", [])}
    logger_lines = apply_logger_lines(venues, by_file)
    renamed = name_layouts(venues)
    taken_venue_ids = set()
    tracks = []
    outlines = {}
    venues.sort(key=lambda v: (name_key(v["layouts"][0]["name"]), v["layouts"][0]["start"]))
    for venue in venues:
        first = venue["layouts"][0]
        # Ids stay those of the source's names: sessions keep them.
        venue_id = unique_id(slug(first["name"]), taken_venue_ids)
        default = max(venue["layouts"], key=lambda l: (l["length"], l["file"]))
        ordered = [default] + [l for l in venue["layouts"] if l is not default]
        taken_layout_ids = set()
        layouts_json = []
        reversed_files = {l["file"] for l in ordered if by_file.get(l["file"], {}).get("reverseLayout")}
        for layout in ordered:
            layout_id = unique_id(slug(layout["shortName"]) or "main", taken_layout_ids)
            override = by_file.get(layout["file"])
            layouts_json.append(layout_json(layout, layout_id, len(ordered) > 1 or reversed_files,
                                            layout is default, override))
            outlines[(venue_id, layout_id)] = layout["pts"]
            if layout["file"] in reversed_files:
                layouts_json.append(reverse_layout_json(layout, layout_id, override))
                taken_layout_ids.add(layouts_json[-1]["id"])
                outlines[(venue_id, layouts_json[-1]["id"])] = list(reversed(layout["pts"]))
        tracks.append({"id": venue_id, "name": venue_name(first["name"]), "layouts": layouts_json,
                       "_at": default["start"], "_short": default["shortName"]})
    told_apart = tell_apart_same_names(tracks)
    for track in tracks:
        del track["_at"], track["_short"]
    stats = {
        "sourceLayouts": len(layouts),
        "venues": len(tracks),
        "layouts": sum(len(t["layouts"]) for t in tracks),
        "mergedDuplicates": merged,
        "attachedSecondSetVenues": len(attached),
        "unmatchedSecondSetVenues": len(unmatched),
        "venuesWithPlacedTurnNames": turns_placed,
        "overriddenLayouts": sum(1 for t in tracks for l in t["layouts"] if "segments" in l or "corners" in l),
        "layoutsTimedAtLoggerLines": logger_lines,
        "venueNamesFromIds": sum(1 for v in venues if names.is_id_name(v["layouts"][0]["name"])),
        "layoutNamesWrittenOut": renamed,
        "venueNamesToldApart": told_apart,
    }
    return {"tracks": tracks}, stats, outlines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("data_dir")
    parser.add_argument("--output", default=DEFAULT_OUTPUT)
    parser.add_argument("--overrides", default=DEFAULT_OVERRIDES)
    parser.add_argument("--derive-overrides", metavar="LOGS_DIR")
    args = parser.parse_args()

    if args.derive_overrides:
        import derive_track_overrides
        layouts = load_layouts(args.data_dir)
        derived = derive_track_overrides.derive(args.derive_overrides, layouts)
        with open(args.overrides, "w", encoding="utf-8") as f:
            json.dump(derived, f, indent=2, ensure_ascii=False)
            f.write("\n")

    overrides = {}
    if os.path.exists(args.overrides):
        with open(args.overrides, encoding="utf-8") as f:
            overrides = json.load(f)
    catalog, stats, _ = build_catalog(args.data_dir, overrides)
    text = json.dumps(catalog, ensure_ascii=False, separators=(",", ":"))
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)
    stats["bytes"] = len(text.encode("utf-8"))
    json.dump(stats, sys.stdout, indent=2)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()

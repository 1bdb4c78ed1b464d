"""Small geodesy and path helpers for the track catalogue scripts (standard library only).

Points are (latitude, longitude) tuples in degrees; local work happens on a flat projection
around a reference point, which is exact enough over a circuit's few kilometres.
"""
import math

EARTH_RADIUS_METRES = 6371008.8


def haversine(a, b):
    p1, p2 = math.radians(a[0]), math.radians(b[0])
    dp = p2 - p1
    dl = math.radians(b[1] - a[1])
    h = math.sin(dp / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
    return 2 * EARTH_RADIUS_METRES * math.asin(min(1.0, math.sqrt(h)))


def initial_bearing(a, b):
    p1, p2 = math.radians(a[0]), math.radians(b[0])
    dl = math.radians(b[1] - a[1])
    y = math.sin(dl) * math.cos(p2)
    x = math.cos(p1) * math.sin(p2) - math.sin(p1) * math.cos(p2) * math.cos(dl)
    return math.degrees(math.atan2(y, x)) % 360.0


def bearing_difference(a, b):
    d = abs(a - b) % 360.0
    return min(d, 360.0 - d)


def start_bearing(pts, min_metres=0.5):
    """Direction of travel at pts[0]: towards the first point that is not the same spot."""
    for p in pts[1:]:
        if haversine(pts[0], p) >= min_metres:
            return initial_bearing(pts[0], p)
    return None


def path_length(pts):
    return sum(haversine(pts[i - 1], pts[i]) for i in range(1, len(pts)))


def point_json(p):
    return {"lat": round(p[0], 6), "lng": round(p[1], 6)}


class Plane:
    """Equirectangular projection around a reference point, in metres east and north."""

    def __init__(self, ref):
        self.ref = ref
        self.kx = math.radians(1) * EARTH_RADIUS_METRES * math.cos(math.radians(ref[0]))
        self.ky = math.radians(1) * EARTH_RADIUS_METRES

    def to_xy(self, p):
        return ((p[1] - self.ref[1]) * self.kx, (p[0] - self.ref[0]) * self.ky)

    def to_latlng(self, xy):
        return (self.ref[0] + xy[1] / self.ky, self.ref[1] + xy[0] / self.kx)


def resample_xy(xy, step):
    """Points every `step` metres along a polyline (the last point kept)."""
    if len(xy) < 2:
        return list(xy)
    out = [xy[0]]
    carry = 0.0
    for i in range(1, len(xy)):
        x0, y0 = xy[i - 1]
        x1, y1 = xy[i]
        seg = math.hypot(x1 - x0, y1 - y0)
        if seg == 0:
            continue
        d = step - carry
        while d <= seg:
            t = d / seg
            out.append((x0 + (x1 - x0) * t, y0 + (y1 - y0) * t))
            d += step
        carry = seg - (d - step)
    if out[-1] != xy[-1]:
        out.append(xy[-1])
    return out


def resample_fraction(xy, count):
    """`count` points at equal fractions of the polyline's length."""
    total = sum(math.hypot(xy[i][0] - xy[i - 1][0], xy[i][1] - xy[i - 1][1]) for i in range(1, len(xy)))
    if total == 0:
        return [xy[0]] * count
    return resample_xy(xy, total / (count - 1))[:count]


def distance_to_polyline(p, xy):
    best = float("inf")
    for i in range(1, len(xy)):
        x0, y0 = xy[i - 1]
        dx, dy = xy[i][0] - x0, xy[i][1] - y0
        ll = dx * dx + dy * dy
        t = 0.0 if ll == 0 else max(0.0, min(1.0, ((p[0] - x0) * dx + (p[1] - y0) * dy) / ll))
        best = min(best, math.hypot(p[0] - (x0 + t * dx), p[1] - (y0 + t * dy)))
    if len(xy) == 1:
        best = math.hypot(p[0] - xy[0][0], p[1] - xy[0][1])
    return best


def outline_distance(a, b, samples=64):
    """Largest distance from a sample of either outline to the other outline (Hausdorff-like)."""
    plane = Plane(a[0])
    ax = [plane.to_xy(p) for p in a]
    bx = [plane.to_xy(p) for p in b]
    if len(ax) < 2 or len(bx) < 2:
        return haversine(a[0], b[0])
    sa = resample_fraction(ax, samples)
    sb = resample_fraction(bx, samples)
    return max(max(distance_to_polyline(p, bx) for p in sa), max(distance_to_polyline(p, ax) for p in sb))


def _unwrap(angles):
    out = [angles[0]]
    for a in angles[1:]:
        d = (a - out[-1] + 180.0) % 360.0 - 180.0
        out.append(out[-1] + d)
    return out


# A corner is a stretch tighter than this radius that turns the car by at least this much.
CORNER_MAX_RADIUS_METRES = 200.0
CORNER_MIN_TURN_DEGREES = 30.0
CORNER_STEP_METRES = 5.0
CORNER_HALF_WINDOW_METRES = 15.0  # heading change measured this far either side


def median_spacing(pts):
    gaps = sorted(haversine(pts[i - 1], pts[i]) for i in range(1, len(pts)))
    return gaps[len(gaps) // 2] if gaps else 0.0


def detect_corners(pts, closed=False, fix_spacing_metres=None):
    """Corners along a driven path or outline, in path order.

    Each is {"direction": "left"|"right", "apex", "entry", "exit", "apexMetres"} with points as
    (lat, lng): the apex is the point of tightest curvature, entry and exit the ends of the stretch
    tighter than CORNER_MAX_RADIUS_METRES. Bearings grow clockwise, so a growing heading is a right.
    Sparse paths (1 Hz fixes, also when a logger fills the gaps by straight interpolation) are
    judged over a window as wide as the distance between real fixes, so that the kinks at the
    fixes do not read as corners of their own.
    """
    if len(pts) < 3:
        return []
    plane = Plane(pts[0])
    xy = [plane.to_xy(p) for p in pts]
    if closed and math.hypot(xy[0][0] - xy[-1][0], xy[0][1] - xy[-1][1]) > 1.0:
        xy.append(xy[0])
    path = resample_xy(xy, CORNER_STEP_METRES)
    n = len(path)
    spacing = fix_spacing_metres if fix_spacing_metres is not None else median_spacing(pts)
    half_window = max(CORNER_HALF_WINDOW_METRES, spacing)
    k = int(math.ceil(half_window / CORNER_STEP_METRES))
    if n < 2 * k + 3:
        return []
    headings = _unwrap([math.degrees(math.atan2(path[i + 1][0] - path[i][0], path[i + 1][1] - path[i][1]))
                        for i in range(n - 1)])
    curvature = [0.0] * len(headings)  # degrees per metre
    for i in range(k, len(headings) - k):
        curvature[i] = (headings[i + k] - headings[i - k]) / (2 * k * CORNER_STEP_METRES)
    limit = math.degrees(1.0 / CORNER_MAX_RADIUS_METRES)
    runs = []
    i = 0
    while i < len(curvature):
        if abs(curvature[i]) < limit:
            i += 1
            continue
        sign = 1 if curvature[i] > 0 else -1
        j = i
        while j + 1 < len(curvature) and curvature[j + 1] * sign >= limit:
            j += 1
        runs.append([i, j, sign])
        i = j + 1
    # A corner interrupted for a few metres by a straighter bit is still one corner.
    joined = []
    for run in runs:
        if joined and joined[-1][2] == run[2] and run[0] - joined[-1][1] <= k:
            joined[-1][1] = run[1]
        else:
            joined.append(run)
    corners = []
    for start, end, sign in joined:
        turn = abs(headings[min(end + k, len(headings) - 1)] - headings[max(start - k, 0)])
        if turn < CORNER_MIN_TURN_DEGREES:
            continue
        apex = max(range(start, end + 1), key=lambda t: abs(curvature[t]))
        corners.append({
            "direction": "right" if sign > 0 else "left",
            "apex": plane.to_latlng(path[apex]),
            "entry": plane.to_latlng(path[start]),
            "exit": plane.to_latlng(path[min(end + 1, n - 1)]),
            "apexMetres": apex * CORNER_STEP_METRES,
        })
    return corners


# An outline whose ends lie this close together is a closed circuit; a hill climb's runs from its
# start to its finish.
CLOSED_OUTLINE_METRES = 200.0
# A line facing more than this far from the outline's direction of travel is not across the track.
MAX_LINE_BEARING_DEGREES = 45.0


def is_closed_outline(pts):
    return len(pts) > 2 and haversine(pts[0], pts[-1]) <= CLOSED_OUTLINE_METRES


def travel_direction_at(pts, index):
    """The outline's direction of travel at a point, over about 10 m either side of it."""
    plane = Plane(pts[index])
    xy = [plane.to_xy(p) for p in pts]
    closed = is_closed_outline(pts)
    if closed and xy[0] != xy[-1]:
        xy.append(xy[0])
    return outline_heading_at(xy, index, closed=closed)


def start_line_bearing(pts):
    """The bearing of a line at pts[0]: towards the next distinct point, unless that first step
    turns more than MAX_LINE_BEARING_DEGREES away from the outline's direction there."""
    first = start_bearing(pts)
    if first is None or len(pts) < 3:
        return first
    travel = travel_direction_at(pts, 0)
    return travel if bearing_difference(first, travel) > MAX_LINE_BEARING_DEGREES else first


# The band either side of a gate in which a fix has no side, as the program's lap timing has it.
GATE_BAND_METRES = 2.0
# After a longer gap between fixes the lap timing starts looking for a crossing afresh.
GATE_GAP_RESET_SECONDS = 30.0


def gate_crossings(fixes, center, bearing, width=None):
    """Forward crossings of a gate by (t, lat, lng) fixes as the program's lap timing finds them:
    (time, metres across the gate from its centre, positive to the right). A fix within the band
    either side of the gate has no side; where one lies past the line, the crossing is timed
    between it and the fix before, else between the last fixes either side of the band. Without a
    width every crossing counts, whatever its distance from the centre."""
    h = math.radians(bearing)
    plane = Plane(center)
    half = None if width is None else width / 2
    result = []
    previous = None  # (t, ahead, across)
    previous_side = None
    pending = None

    def side_of(ahead):
        return -1 if ahead < -GATE_BAND_METRES else (1 if ahead > GATE_BAND_METRES else None)

    def across_at(a, b):
        f = 0.0 if a[1] == b[1] else min(1.0, max(0.0, a[1] / (a[1] - b[1])))
        return a[2] + (b[2] - a[2]) * f, a[0] + (b[0] - a[0]) * f

    for t, lat, lng in fixes:
        east, north = plane.to_xy((lat, lng))
        point = (t, east * math.sin(h) + north * math.cos(h), east * math.cos(h) - north * math.sin(h))
        if previous is not None and t - previous[0] > GATE_GAP_RESET_SECONDS:
            previous, previous_side, pending = None, None, None
        side = side_of(point[1])
        if previous is not None and side == 1 and (side_of(previous[1]) or previous_side) == -1:
            at, _ = across_at(previous, point)
            if half is None or abs(at) <= half:
                before, after = pending if pending else (previous, point)
                result.append((across_at(before, after)[1], at))
                pending = None
        if side is not None:
            pending = None
            previous, previous_side = point, side
        else:
            if previous is not None and previous[1] < 0 <= point[1] and (
                    half is None or abs(across_at(previous, point)[0]) <= half):
                pending = (previous, point)
            previous = point
    return result


def nearest_on_polyline(p, xy):
    """(distance, index of the segment's start, point) of the point of a polyline nearest to p."""
    best = (float("inf"), 0, xy[0])
    for i in range(1, len(xy)):
        x0, y0 = xy[i - 1]
        dx, dy = xy[i][0] - x0, xy[i][1] - y0
        ll = dx * dx + dy * dy
        t = 0.0 if ll == 0 else max(0.0, min(1.0, ((p[0] - x0) * dx + (p[1] - y0) * dy) / ll))
        q = (x0 + t * dx, y0 + t * dy)
        d = math.hypot(p[0] - q[0], p[1] - q[1])
        if d < best[0]:
            best = (d, i - 1, q)
    return best


def outline_heading_at(xy, index, span_metres=10.0, closed=True):
    """Direction of travel (degrees clockwise from north) of an outline at its point `index`,
    from about span_metres before it to about span_metres after it, so that a single short kink
    does not decide it. A closed outline wraps round; an open one (a hill climb) stops at its ends."""
    n = len(xy)

    def walk(i, step):
        total = 0.0
        j = i
        while total < span_metres:
            k = j + step
            if closed:
                k %= n
            elif k < 0 or k >= n:
                break
            total += math.hypot(xy[k][0] - xy[j][0], xy[k][1] - xy[j][1])
            j = k
            if j == i:
                break
        return j

    a, b = xy[walk(index, -1)], xy[walk(index, 1)]
    return math.degrees(math.atan2(b[0] - a[0], b[1] - a[1])) % 360.0

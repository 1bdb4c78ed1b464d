/*
 * Turns track points into compact text and back by storing each coordinate as its difference from
 * the previous point. Both directions start from zero and take latitude before longitude, so a
 * point can only be read by way of those before it.
 */
#include "quintrel_core/features/tracks/domain/encoded_polyline.h"

#include "quintrel_core/platform/number_text.h"

namespace quintrel {

namespace {

void appendValue(QString &out, qint64 delta)
{
    // The sign ends up in the lowest bit, which keeps small negative steps short: 1 becomes 2 and
    // -1 becomes 1.
    quint64 v = static_cast<quint64>(delta) << 1;
    if (delta < 0)
        v = ~v;
    while (v >= 0x20) {
        // Five bits go out at a time, lowest first, with 0x20 set while more follow. A delta of 16
        // becomes 32 and is written as the character codes 95 and 64.
        out.append(QChar(static_cast<char16_t>((0x20 | (v & 0x1f)) + 63)));
        v >>= 5;
    }
    out.append(QChar(static_cast<char16_t>(v + 63)));
}

} // namespace

QString encodePolyline(const std::vector<TrackPoint> &points)
{
    QString out;
    qint64 previousLat = 0;
    qint64 previousLng = 0;
    for (const TrackPoint &p : points) {
        const qint64 lat = roundHalfAwayFromZero(p.latitude * 100000.0);
        const qint64 lng = roundHalfAwayFromZero(p.longitude * 100000.0);
        // Subtracting rounded values keeps rounding errors from adding up along the line.
        appendValue(out, lat - previousLat);
        appendValue(out, lng - previousLng);
        previousLat = lat;
        previousLng = lng;
    }
    return out;
}

std::optional<std::vector<TrackPoint>> decodePolyline(const QString &text)
{
    std::vector<TrackPoint> points;
    qint64 totals[2] = {0, 0};
    int which = 0;
    quint64 value = 0;
    int shift = 0;
    bool inValue = false;
    for (QChar ch : text) {
        const int c = ch.unicode();
        if (c < 63)
            return std::nullopt;
        // A coordinate never needs more than a handful of groups; a longer run is corrupt.
        if (shift > 55)
            return std::nullopt;
        const quint64 group = static_cast<quint64>(c - 63);
        value |= (group & 31) << shift;
        shift += 5;
        inValue = true;
        if (c >= 95)
            continue;
        const qint64 decoded = (value & 1) ? ~static_cast<qint64>(value >> 1) : static_cast<qint64>(value >> 1);
        totals[which] += decoded;
        if (which == 1)
            points.push_back(TrackPoint{totals[0] / 100000.0, totals[1] / 100000.0});
        which = 1 - which;
        value = 0;
        shift = 0;
        inValue = false;
    }
    // Empty text passes this check and gives an empty list.
    if (inValue || which != 0)
        return std::nullopt;
    return points;
}

} // namespace quintrel

/*
 * Writes GPS samples as GPX text in a single pass, one track point per line. Samples without a
 * usable position are skipped, and optional readings that are absent leave out their element
 * altogether. With no usable samples the result is still a complete document with an empty
 * segment. Numbers go through interopFixed and times through gpxTime, while the track name is
 * escaped by xmlEscaped.
 */
#include "quintrel_core/features/interchange/data/gpx_writer.h"

#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/interchange/data/interop_alignment.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/iso_time.h"

#include <QtCore/QDateTime>

namespace quintrel {

namespace {

QString gpxTime(qint64 utcMicros)
{
    // Rounds down also before 1970, where plain division would round towards zero: -1 µs gives -1
    // ms, leaving a remainder of 999 µs below.
    const qint64 floorMs = utcMicros >= 0 ? utcMicros / 1000 : -((-utcMicros + 999) / 1000);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(floorMs, Qt::UTC);
    const int year = at.date().year();
    if (year >= 0 && year <= 9999)
        return isoUtcTextFromUs(utcMicros);
    // Years outside four digits carry a sign and six digits.
    const QString yearText = (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
                             QStringLiteral("%1").arg(std::abs(year), 6, 10, QLatin1Char('0'));
    QString text = yearText + at.toString(QStringLiteral("-MM-ddTHH:mm:ss.zzz"));
    // Lies between 0 and 999 thanks to the rounding down, so it can be appended as three more
    // digits after the milliseconds.
    const qint64 micros = utcMicros - floorMs * 1000;
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

} // namespace

QString xmlEscaped(const QString &text)
{
    QString out = text;
    // The ampersand must go first; otherwise the "&lt;" made from "<" would be escaped again to
    // "&amp;lt;".
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return out;
}

QString encodeGpx(const GpsSampleList &gpsSamples, const SessionRecordingSummary &summary)
{
    QString out;
    // A rough size estimate that saves regrowing; the text may still exceed it.
    out.reserve(256 + gpsSamples.size() * 160);
    out += QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    out += QLatin1String("<gpx version=\"1.1\" creator=\"Quintrel\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n");
    out += QLatin1String("<trk><name>") + xmlEscaped(summary.trackName) + QLatin1String("</name><trkseg>\n");
    for (int i = 0; i < gpsSamples.size(); ++i) {
        const auto sample = gpsSamples[i];
        // Also guarantees that latitude and longitude are present, so they can be dereferenced
        // below.
        if (!hasUsableGps(sample))
            continue;
        out += QLatin1String("<trkpt lat=\"") + interopFixed(*sample.latitude(), 7) + QLatin1String("\" lon=\"") +
               interopFixed(*sample.longitude(), 7) + QLatin1String("\">");
        // GPX 1.1 defines the children of trkpt as a sequence, so ele, time, fix, sat, hdop and
        // extensions must keep this order.
        if (const auto ele = sample.altitudeMetres())
            out += QLatin1String("<ele>") + interopFixed(*ele, 2) + QLatin1String("</ele>");
        out += QLatin1String("<time>") + gpxTime(sample.timestamp().micros) + QLatin1String("</time>");
        // Other status values write no fix element.
        if (const auto fix = sample.fixStatus(); fix && (*fix == 2 || *fix == 3))
            out += *fix == 2 ? QLatin1String("<fix>2d</fix>") : QLatin1String("<fix>3d</fix>");
        if (const auto sat = sample.satelliteCount())
            out += QLatin1String("<sat>") + QString::number(*sat) + QLatin1String("</sat>");
        if (const auto hdop = sample.positionDilutionOfPrecision())
            out += QLatin1String("<hdop>") + interopFixed(*hdop, 2) + QLatin1String("</hdop>");
        // Converts km/h to metres per second: 36 becomes "10.000".
        if (const auto speed = sample.speedKph())
            out += QLatin1String("<extensions><speed>") + interopFixed(*speed / 3.6, 3) +
                   QLatin1String("</speed></extensions>");
        out += QLatin1String("</trkpt>\n");
    }
    out += QLatin1String("</trkseg></trk></gpx>\n");
    return out;
}

} // namespace quintrel

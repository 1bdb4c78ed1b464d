#include "quintrel_core/features/session_import/domain/parsers/gpx_parser.h"

#include "quintrel_core/features/session_import/domain/import_csv.h"
#include "quintrel_core/features/session_import/domain/import_source_file.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"
#include "quintrel_core/features/session_import/domain/sample_finalization.h"

#include <QtCore/QXmlStreamReader>

#include <cmath>

namespace quintrel {

namespace {

struct GpxPoint {
    double latitude = 0;
    double longitude = 0;
    std::optional<double> speedMps;
    std::optional<QString> fix;
    std::optional<double> elevation;
    std::optional<QDateTime> time;
    std::optional<int> satellites;
    std::optional<double> hdop;
    std::optional<double> heartRate;
    // Which children were seen: only the first of each counts, even when it did not read.
    bool seenSpeed = false, seenFix = false, seenEle = false, seenTime = false, seenSat = false,
         seenHdop = false, seenHr = false;
};

bool onlyChars(QStringView text, QLatin1StringView allowed)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (!allowed.contains(c))
            return false;
    }
    return true;
}

std::optional<double> numberText(const QString &raw)
{
    const QStringView text = QStringView(raw).trimmed();
    if (!onlyChars(text, QLatin1StringView("-0123456789.eE")))
        return std::nullopt;
    return parseImportNumber(text);
}

std::optional<double> coordinate(const QXmlStreamAttributes &attributes, QLatin1StringView name)
{
    for (const auto &attribute : attributes) {
        if (attribute.qualifiedName() != name)
            continue;
        const QStringView value = attribute.value();
        if (!onlyChars(value, QLatin1StringView("-0123456789.")))
            return std::nullopt;
        return parseImportNumber(value);
    }
    return std::nullopt;
}

std::optional<QDateTime> isoTime(const QString &raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}

// The text of the element the reader stands on; a child element inside it makes it unreadable.
QString elementText(QXmlStreamReader &xml)
{
    return xml.readElementText(QXmlStreamReader::SkipChildElements);
}

} // namespace

ParserDetection GpxParser::detect(const QList<ImportSourceFile> &files) const
{
    if (files.size() != 1)
        return ParserDetection::none();
    const QString &text = files.first().text;
    if (text.contains(QLatin1String("<gpx"))) {
        if (text.contains(QLatin1String("<trkpt")))
            return {0.9, QStringLiteral("GPX track")};
        return {0.35, QStringLiteral("GPX signature")};
    }
    if (files.first().normalizedName().endsWith(QLatin1String(".gpx")))
        return {0.35, QStringLiteral("GPX signature")};
    return ParserDetection::none();
}

ParsedImportSession GpxParser::parse(const QList<ImportSourceFile> &files) const
{
    if (files.isEmpty())
        throw ImportParseException(QStringLiteral("GPX: no file provided"));
    const ImportSourceFile &file = files.first();

    QList<GpxPoint> points;
    std::optional<QString> trackName;
    QXmlStreamReader xml(file.text);
    // Entity expansion stays bounded so a crafted file cannot blow up memory.
    xml.setEntityExpansionLimit(1024);
    int pointDepth = -1;
    int depth = 0;
    GpxPoint current;
    bool currentValid = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QStringView name = xml.name();
            const QStringView qualified = xml.qualifiedName();
            const bool unprefixed = xml.prefix().isEmpty();
            if (pointDepth < 0 && qualified == QLatin1String("trkpt")) {
                pointDepth = depth;
                current = GpxPoint{};
                const auto lat = coordinate(xml.attributes(), QLatin1StringView("lat"));
                const auto lon = coordinate(xml.attributes(), QLatin1StringView("lon"));
                currentValid = lat && lon;
                if (currentValid) {
                    current.latitude = *lat;
                    current.longitude = *lon;
                }
                continue;
            }
            if (!trackName && qualified == QLatin1String("name")) {
                const QString text = elementText(xml).trimmed();
                --depth;
                if (!text.isEmpty())
                    trackName = text;
                continue;
            }
            if (pointDepth < 0)
                continue;
            auto readOnce = [&](bool &seen, auto &&apply) {
                if (seen)
                    return false;
                seen = true;
                apply(elementText(xml));
                --depth;
                return true;
            };
            if (name == QLatin1String("speed")) {
                readOnce(current.seenSpeed, [&](const QString &t) { current.speedMps = numberText(t); });
            } else if (name == QLatin1String("hr")) {
                readOnce(current.seenHr, [&](const QString &t) { current.heartRate = numberText(t); });
            } else if (unprefixed && name == QLatin1String("fix")) {
                readOnce(current.seenFix, [&](const QString &t) {
                    const QString trimmed = t.trimmed();
                    if (!trimmed.isEmpty())
                        current.fix = trimmed.toLower();
                });
            } else if (unprefixed && name == QLatin1String("ele")) {
                readOnce(current.seenEle, [&](const QString &t) { current.elevation = numberText(t); });
            } else if (unprefixed && name == QLatin1String("time")) {
                readOnce(current.seenTime, [&](const QString &t) { current.time = isoTime(t); });
            } else if (unprefixed && name == QLatin1String("sat")) {
                readOnce(current.seenSat, [&](const QString &t) {
                    const QString trimmed = t.trimmed();
                    bool ok = !trimmed.isEmpty();
                    for (QChar c : trimmed)
                        ok = ok && c.isDigit() && c.unicode() < 128;
                    if (ok) {
                        bool fits = false;
                        const int n = trimmed.toInt(&fits);
                        if (fits)
                            current.satellites = n;
                    }
                });
            } else if (unprefixed && name == QLatin1String("hdop")) {
                readOnce(current.seenHdop, [&](const QString &t) { current.hdop = numberText(t); });
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == pointDepth) {
                if (currentValid)
                    points.append(current);
                pointDepth = -1;
            }
            --depth;
        }
    }
    // A truncated or damaged file keeps the points read before the damage.

    if (points.isEmpty())
        throw ImportParseException(file.name + QStringLiteral(": no GPX track points"));

    ParsedImportSession session;
    session.sourceApp = ImportSourceApp::gpx;
    const bool exact = std::all_of(points.begin(), points.end(), [](const GpxPoint &p) { return p.time.has_value(); });
    if (!exact)
        session.warnings.append(ImportWarning::of(ImportWarningKind::gpxTimingApproximate));
    const QDateTime first = exact ? *points.first().time : QDateTime();
    for (qsizetype k = 0; k < points.size(); ++k) {
        if (points[k].time) {
            session.metadata.startedAt = points[k].time->addMSecs(-100 * k);
            break;
        }
    }

    QList<ParsedImportSample> samples;
    samples.reserve(points.size());
    QList<qint64> hrTimes;
    QList<double> hrValues;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const GpxPoint &p = points[i];
        ParsedImportSample s;
        s.elapsedMs = exact ? first.msecsTo(*p.time) : qint64(i) * 100;
        s.latitude = p.latitude;
        s.longitude = p.longitude;
        if (p.speedMps)
            s.speedKph = *p.speedMps * 3.6;
        s.altitudeMetres = p.elevation;
        s.satelliteCount = p.satellites;
        s.hdop = p.hdop;
        if (p.fix) {
            if (*p.fix == QLatin1String("2d"))
                s.fixStatus = 2;
            else if (*p.fix == QLatin1String("3d") || *p.fix == QLatin1String("dgps") || *p.fix == QLatin1String("pps"))
                s.fixStatus = 3;
            s.differential = *p.fix == QLatin1String("dgps") || *p.fix == QLatin1String("pps");
        }
        if (p.heartRate) {
            hrTimes.append(std::max<qint64>(s.elapsedMs, 0));
            hrValues.append(*p.heartRate);
        }
        samples.append(s);
    }
    session.samples = finalizeSamples(std::move(samples), &session.warnings);
    if (!hrValues.isEmpty())
        session.extraChannels.append(
            ParsedImportExtraChannel::timeOrdered(QStringLiteral("hr"), hrTimes, QStringLiteral("bpm"), hrValues));
    session.metadata.trackName = trackName;
    session.metadata.sourceFiles = QStringList{file.name};
    return session;
}

} // namespace quintrel

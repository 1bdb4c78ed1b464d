#include "quintrel_core/features/session_import/domain/parsers/gpx_parser.h"

#include "quintrel_core/features/session_import/domain/import_csv.h"
#include "quintrel_core/features/session_import/domain/import_source_file.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"
#include "quintrel_core/features/session_import/domain/sample_finalization.h"


#include <QtCore/QHash>
#include <QtCore/QPair>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

namespace quintrel {

namespace {

// Compact: an hour-long track holds a hundred thousand of these before they become samples.
struct GpxPoint {
    double latitude = 0;
    double longitude = 0;
    CompactOptional<double> speedMps;
    CompactOptional<double> elevation;
    CompactOptional<double> hdop;
    CompactOptional<double> heartRate;
    CompactOptional<int> satellites;
    CompactOptional<int> fixStatus;
    CompactOptional<bool> differential;
    std::optional<QDateTime> time;
};

bool isGpxWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

bool isSpace(QChar c)
{
    return c.isSpace();
}

// Position after an optional "prefix:" ending at `end` (exclusive), scanning backwards: the
// index of the "<" that opens the tag, or -1.
qsizetype openingBracketBefore(QStringView text, qsizetype nameStart, bool allowPrefix)
{
    if (nameStart > 0 && text[nameStart - 1] == QLatin1Char('<'))
        return nameStart - 1;
    if (!allowPrefix || nameStart < 2 || text[nameStart - 1] != QLatin1Char(':'))
        return -1;
    qsizetype k = nameStart - 2;
    const qsizetype wordEnd = k;
    while (k >= 0 && isGpxWordChar(text[k]))
        --k;
    if (k == wordEnd || k < 0 || text[k] != QLatin1Char('<'))
        return -1;
    return k;
}

// "</" + optional "prefix:" + name + ">" at `at`; the index after it, or -1.
qsizetype closingTagAt(QStringView text, qsizetype at, QLatin1StringView name, bool allowPrefix)
{
    if (at + 2 > text.size() || text[at] != QLatin1Char('<') || text[at + 1] != QLatin1Char('/'))
        return -1;
    qsizetype k = at + 2;
    if (allowPrefix) {
        qsizetype w = k;
        while (w < text.size() && isGpxWordChar(text[w]))
            ++w;
        if (w > k && w < text.size() && text[w] == QLatin1Char(':') && text.sliced(w + 1).startsWith(name)
            && w + 1 + name.size() < text.size() && text[w + 1 + name.size()] == QLatin1Char('>'))
            return w + 2 + name.size();
    }
    if (text.sliced(k).startsWith(name) && k + name.size() < text.size() && text[k + name.size()] == QLatin1Char('>'))
        return k + name.size() + 1;
    return -1;
}

enum class ValueKind { number, digits, text };

bool valueChar(QChar c, ValueKind kind)
{
    const char16_t u = c.unicode();
    if (kind == ValueKind::digits)
        return u >= u'0' && u <= u'9';
    return (u >= u'0' && u <= u'9') || u == u'-' || u == u'+' || u == u'.' || u == u'e' || u == u'E';
}

// The value of an element whose opening tag ends just before `k`, as
// "\s*(value)\s*</(?:\w+:)?name>" reads it; none when the text does not fit.
std::optional<QStringView> elementValueAfter(QStringView text, qsizetype k, QLatin1StringView name, ValueKind kind,
                                             bool allowPrefix)
{
    if (kind == ValueKind::text) {
        const qsizetype lt = text.indexOf(QLatin1Char('<'), k);
        if (lt < 0 || lt == k || closingTagAt(text, lt, name, allowPrefix) < 0)
            return std::nullopt;
        return text.sliced(k, lt - k).trimmed();
    }
    while (k < text.size() && isSpace(text[k]))
        ++k;
    const qsizetype start = k;
    while (k < text.size() && valueChar(text[k], kind))
        ++k;
    if (k == start)
        return std::nullopt;
    const qsizetype end = k;
    while (k < text.size() && isSpace(text[k]))
        ++k;
    if (closingTagAt(text, k, name, allowPrefix) < 0)
        return std::nullopt;
    return text.sliced(start, end - start);
}

// The value of the first element "<name>value</name>" (optionally prefixed) in the text: the
// same as matching "<(?:\w+:)?name>\s*(value)\s*</(?:\w+:)?name>" and taking the group.
std::optional<QStringView> firstElementValue(QStringView text, QLatin1StringView name, ValueKind kind, bool allowPrefix)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype hit = text.indexOf(name, from);
        if (hit < 0)
            return std::nullopt;
        from = hit + 1;
        if (hit + name.size() >= text.size() || text[hit + name.size()] != u'>'
            || openingBracketBefore(text, hit, allowPrefix) < 0)
            continue;
        if (const auto value = elementValueAfter(text, hit + name.size() + 1, name, kind, allowPrefix))
            return value;
    }
}

struct GpxElementSpec {
    QLatin1StringView name;
    ValueKind kind;
    bool allowPrefix;
};

enum GpxPointElement { gpxSpeed, gpxHeartRate, gpxElevation, gpxHdop, gpxFix, gpxTime, gpxSatellites, gpxElementCount };

constexpr GpxElementSpec kGpxPointElements[gpxElementCount] = {
    {QLatin1StringView("speed"), ValueKind::number, true}, {QLatin1StringView("hr"), ValueKind::number, true},
    {QLatin1StringView("ele"), ValueKind::number, false},  {QLatin1StringView("hdop"), ValueKind::number, false},
    {QLatin1StringView("fix"), ValueKind::text, false},    {QLatin1StringView("time"), ValueKind::text, false},
    {QLatin1StringView("sat"), ValueKind::digits, false}};

// What firstElementValue finds for each point element, in one pass over the point's tags
// instead of one search per element.
std::array<std::optional<QStringView>, gpxElementCount> gpxPointElementValues(QStringView body)
{
    std::array<std::optional<QStringView>, gpxElementCount> found;
    int missing = gpxElementCount;
    for (qsizetype lt = body.indexOf(u'<'); lt >= 0 && missing > 0; lt = body.indexOf(u'<', lt + 1)) {
        qsizetype k = lt + 1;
        const qsizetype wordStart = k;
        while (k < body.size() && isGpxWordChar(body[k]))
            ++k;
        if (k == wordStart)
            continue;
        qsizetype nameStart = wordStart;
        bool prefixed = false;
        if (k < body.size() && body[k] == u':') {
            prefixed = true;
            nameStart = ++k;
            while (k < body.size() && isGpxWordChar(body[k]))
                ++k;
            if (k == nameStart)
                continue;
        }
        if (k >= body.size() || body[k] != u'>')
            continue;
        const QStringView name = body.sliced(nameStart, k - nameStart);
        for (int e = 0; e < gpxElementCount; ++e) {
            const GpxElementSpec &spec = kGpxPointElements[e];
            if (found[size_t(e)] || (prefixed && !spec.allowPrefix) || name != spec.name)
                continue;
            if ((found[size_t(e)] = elementValueAfter(body, k + 1, spec.name, spec.kind, spec.allowPrefix)))
                --missing;
            break;
        }
    }
    return found;
}

// The first `name\s*=\s*['"]([-+0-9.]+)['"]` in the attribute text: a leading plus sign is a
// number's own.
std::optional<double> attributeNumber(QStringView attributes, QLatin1StringView name)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype hit = attributes.indexOf(name, from);
        if (hit < 0)
            return std::nullopt;
        from = hit + 1;
        qsizetype k = hit + name.size();
        while (k < attributes.size() && isSpace(attributes[k]))
            ++k;
        if (k >= attributes.size() || attributes[k] != QLatin1Char('='))
            continue;
        ++k;
        while (k < attributes.size() && isSpace(attributes[k]))
            ++k;
        if (k >= attributes.size() || (attributes[k] != QLatin1Char('"') && attributes[k] != QLatin1Char('\'')))
            continue;
        ++k;
        const qsizetype start = k;
        while (k < attributes.size()
               && ((attributes[k].isDigit() && attributes[k].unicode() < 128) || attributes[k] == QLatin1Char('-')
                   || attributes[k] == QLatin1Char('+') || attributes[k] == QLatin1Char('.')))
            ++k;
        if (k == start || k >= attributes.size()
            || (attributes[k] != QLatin1Char('"') && attributes[k] != QLatin1Char('\'')))
            continue;
        return parseImportNumber(attributes.sliced(start, k - start));
    }
}

std::optional<double> numberValue(const std::optional<QStringView> &value)
{
    return value ? parseImportNumber(*value) : std::nullopt;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

// The usual "YYYY-MM-DDTHH:MM:SS[.fff]Z" form without the general parser, which dominates the
// cost of reading a long track.
std::optional<QDateTime> fastUtcTime(QStringView t)
{
    auto digits = [&](qsizetype at, int count) -> int {
        int v = 0;
        for (int k = 0; k < count; ++k) {
            const char16_t c = t[at + k].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            v = v * 10 + (c - u'0');
        }
        return v;
    };
    if (t.size() < 20 || t[4] != u'-' || t[7] != u'-' || t[10] != u'T' || t[13] != u':' || t[16] != u':'
        || t.back() != u'Z')
        return std::nullopt;
    const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    const int hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59
        || second < 0 || second > 59 || !QDate::isValid(year, month, day))
        return std::nullopt;
    int ms = 0;
    qsizetype at = 19;
    if (t[at] == u'.') {
        ++at;
        int scale = 100;
        const qsizetype start = at;
        while (at < t.size() - 1) {
            const char16_t c = t[at].unicode();
            if (c < u'0' || c > u'9')
                return std::nullopt;
            ms += (c - u'0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start)
            return std::nullopt;
    }
    if (at != t.size() - 1)
        return std::nullopt;
    const qint64 epochMs = (daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60
                            + second) * 1000
        + ms;
    return QDateTime::fromMSecsSinceEpoch(epochMs, Qt::UTC);
}

std::optional<QDateTime> isoTime(QStringView raw)
{
    const QStringView text = raw.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (auto fast = fastUtcTime(text))
        return fast;
    QDateTime parsed = QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}

// Where the text's comments lie, each "<!--" up to the end of its "-->" (or of the text), in
// text order: nothing inside one is read.
class XmlComments {
public:
    explicit XmlComments(QStringView text)
    {
        for (qsizetype open = text.indexOf(QLatin1String("<!--")); open >= 0;
             open = text.indexOf(QLatin1String("<!--"), m_spans.back().second)) {
            const qsizetype close = text.indexOf(QLatin1String("-->"), open + 4);
            m_spans.emplace_back(open, close < 0 ? text.size() : close + 3);
        }
    }

    bool isEmpty() const { return m_spans.empty(); }
    // The end of the comment that holds `at`, or -1 when none does.
    qsizetype endOfCommentAt(qsizetype at) const
    {
        const auto after = std::upper_bound(m_spans.begin(), m_spans.end(), at,
                                            [](qsizetype a, const std::pair<qsizetype, qsizetype> &span) {
                                                return a < span.first;
                                            });
        if (after == m_spans.begin())
            return -1;
        const auto &span = *(after - 1);
        return at < span.second ? span.second : -1;
    }
    // The first `needle` at or after `from` outside every comment, or -1.
    qsizetype indexOutside(QStringView text, QLatin1StringView needle, qsizetype from) const
    {
        while (true) {
            const qsizetype at = text.indexOf(needle, from);
            if (at < 0)
                return -1;
            const qsizetype end = endOfCommentAt(at);
            if (end < 0)
                return at;
            from = end;
        }
    }
    // The part [begin, end) of the text without the comments in it.
    QString without(QStringView text, qsizetype begin, qsizetype end) const
    {
        QString kept;
        qsizetype at = begin;
        for (const auto &[open, close] : m_spans) {
            if (close <= at)
                continue;
            if (open >= end)
                break;
            if (open > at)
                kept += text.sliced(at, open - at);
            at = std::min(end, close);
        }
        if (at < end)
            kept += text.sliced(at, end - at);
        return kept;
    }

private:
    std::vector<std::pair<qsizetype, qsizetype>> m_spans;
};

// Loggers that stamp whole seconds write several fixes under one time. Fixes at distinct
// positions are spread evenly over the time up to the next stamp (at most a second); a point at
// a position already seen in its run is a duplicate and keeps that fix's time, so it merges.
template <typename PointAt>
bool spreadEqualTimeFixes(const PointAt &pointAt, QList<qint64> &elapsed)
{
    bool spread = false;
    QHash<QPair<double, double>, qsizetype> slotOfPosition;
    QList<qsizetype> slotOf;
    const qsizetype count = elapsed.size();
    qsizetype start = 0;
    while (start < count) {
        qsizetype end = start + 1;
        while (end < count && elapsed[end] == elapsed[start])
            ++end;
        if (end - start > 1) {
            slotOfPosition.clear();
            slotOf.clear();
            for (qsizetype i = start; i < end; ++i) {
                const GpxPoint &point = pointAt(i);
                const auto position = qMakePair(point.latitude, point.longitude);
                const auto it = slotOfPosition.constFind(position);
                if (it != slotOfPosition.constEnd()) {
                    slotOf.append(it.value());
                } else {
                    slotOf.append(slotOfPosition.size());
                    slotOfPosition.insert(position, slotOfPosition.size());
                }
            }
            if (slotOfPosition.size() > 1) {
                const qint64 base = elapsed[start];
                qint64 span = 1000;
                if (end < count && elapsed[end] > base)
                    span = std::min<qint64>(span, elapsed[end] - base);
                const double step = double(span) / double(slotOfPosition.size());
                for (qsizetype i = start; i < end; ++i)
                    elapsed[i] = base + std::llround(step * double(slotOf[i - start]));
                spread = true;
            }
        }
        start = end;
    }
    return spread;
}

// Untimed points (marked `untimed`) between two timed ones are spread evenly between their
// times; those before the first timed point and after the last go 100 ms a point from it. Each
// timed point keeps its own time.
void placeUntimedPoints(QList<qint64> &elapsed, qint64 untimed)
{
    const qsizetype count = elapsed.size();
    qsizetype last = -1; // the last timed point so far
    for (qsizetype i = 0; i <= count; ++i) {
        if (i < count && elapsed[i] == untimed)
            continue;
        if (i - last > 1) {
            for (qsizetype j = last + 1; j < i; ++j) {
                if (last < 0)
                    elapsed[j] = elapsed[i] - 100 * (i - j);
                else if (i == count)
                    elapsed[j] = elapsed[last] + 100 * (j - last);
                else
                    elapsed[j] = elapsed[last]
                        + std::llround(double(elapsed[i] - elapsed[last]) * double(j - last) / double(i - last));
            }
        }
        last = i;
    }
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

ParsedImportSession GpxParser::parseHandedOver(QList<ImportSourceFile> &files) const
{
    if (!files.isEmpty() && !files.first().bytes.isEmpty()) {
        ImportSourceFile &file = files.first();
        file.text = file.decodedText();
        file.bytes = QByteArray();
    }
    return parse(files);
}

ParsedImportSession GpxParser::parse(const QList<ImportSourceFile> &files) const
{
    if (files.isEmpty())
        throw ImportParseException(QStringLiteral("GPX: no file provided"));
    const ImportSourceFile &file = files.first();

    const QString decoded = file.decodedText();
    const QStringView text = decoded;
    // The track points from `from` on, up to the first that opens at or after `until`.
    struct Points {
        std::vector<GpxPoint> points; // moved, never copied, as the list grows
        qsizetype from = 0;           // where the scan went on after the last point
        bool ended = false;           // the text ends in a point left open: no points after it
    };
    const XmlComments comments(text);
    const auto readPoints = [&text, &comments](qsizetype from, qsizetype until, Points &out) {
        std::vector<GpxPoint> &points = out.points;
        QString uncommented;
        while (true) {
            // A commented-out point is no point.
            const qsizetype open = comments.indexOutside(text, QLatin1StringView("<trkpt"), from);
            if (open < 0 || open >= until)
                break;
            const qsizetype afterName = open + 6;
            if (afterName < text.size() && isGpxWordChar(text[afterName])) {
                from = open + 1;
                continue;
            }
            const qsizetype gt = text.indexOf(QLatin1Char('>'), afterName);
            // A self-closing point has an empty body; read to the next "</trkpt>", it would take
            // the next point's values and swallow that point.
            const bool selfClosing = gt > afterName && text[gt - 1] == QLatin1Char('/');
            const qsizetype close = gt < 0 ? -1
                : selfClosing          ? gt + 1
                                       : comments.indexOutside(text, QLatin1StringView("</trkpt>"), gt + 1);
            if (close < 0) {
                out.ended = true;
                break;
            }
            from = selfClosing ? close : close + 8;
            const QStringView attributes = text.sliced(afterName, (selfClosing ? gt - 1 : gt) - afterName);
            QStringView body = text.sliced(gt + 1, close - gt - 1);
            if (!comments.isEmpty() && body.contains(QLatin1String("<!--"))) {
                uncommented = comments.without(text, gt + 1, close);
                body = uncommented;
            }
            const auto lat = attributeNumber(attributes, QLatin1StringView("lat"));
            const auto lon = attributeNumber(attributes, QLatin1StringView("lon"));
            if (!lat || !lon)
                continue;
            GpxPoint p;
            p.latitude = *lat;
            p.longitude = *lon;
            const auto values = gpxPointElementValues(body);
            p.speedMps = numberValue(values[gpxSpeed]);
            p.heartRate = numberValue(values[gpxHeartRate]);
            p.elevation = numberValue(values[gpxElevation]);
            p.hdop = numberValue(values[gpxHdop]);
            if (const auto &fix = values[gpxFix]) {
                const QString kind = fix->toString().toLower();
                const bool differential = kind == QLatin1String("dgps") || kind == QLatin1String("pps");
                if (kind == QLatin1String("2d"))
                    p.fixStatus = 2;
                else if (kind == QLatin1String("3d") || differential)
                    p.fixStatus = 3;
                p.differential = differential;
            }
            if (const auto &time = values[gpxTime])
                p.time = isoTime(*time);
            if (const auto &sat = values[gpxSatellites]) {
                bool fits = false;
                const int n = sat->toInt(&fits);
                if (fits)
                    p.satellites = n;
            }
            points.push_back(std::move(p));
        }
        out.from = from;
    };
    // Parts start where a point opens. A part holds when the one before went on from at most its
    // start: else a point ran over it, and one pass reads the whole track.
    std::vector<qsizetype> starts{0};
    const int wanted = m_rowParts.partsFor(text.size());
    for (int k = 1; k < wanted; ++k) {
        const qsizetype at = text.indexOf(QLatin1String("<trkpt"), qsizetype(double(text.size()) * k / wanted));
        if (at > starts.back())
            starts.push_back(at);
    }
    std::vector<Points> parts(starts.size());
    runParallelParts(int(starts.size()), [&](int k) {
        const qsizetype until = size_t(k) + 1 < starts.size() ? starts[size_t(k) + 1] : text.size();
        readPoints(starts[size_t(k)], until, parts[size_t(k)]);
    });
    bool joined = true;
    for (size_t k = 0; k + 1 < parts.size() && joined; ++k) {
        if (parts[k].ended)
            break;
        joined = parts[k].from <= starts[k + 1];
    }
    if (!joined) {
        parts.assign(1, Points{});
        readPoints(0, text.size(), parts.front());
    }
    // The points stay in their parts, up to the first that ends the track; point(i) finds the
    // i-th of them all.
    std::size_t used = 0;
    std::vector<qsizetype> firstOf{0};
    for (; used < parts.size(); ++used) {
        firstOf.push_back(firstOf.back() + qsizetype(parts[used].points.size()));
        if (parts[used].ended) {
            ++used;
            break;
        }
    }
    parts.resize(used);
    const qsizetype count = firstOf.back();
    const auto point = [&parts, &firstOf](qsizetype i) -> const GpxPoint & {
        const std::size_t k = std::size_t(std::upper_bound(firstOf.begin(), firstOf.end(), i) - firstOf.begin()) - 1;
        return parts[k].points[std::size_t(i - firstOf[k])];
    };
    std::optional<QString> trackName;
    if (const auto name = firstElementValue(text, QLatin1StringView("name"), ValueKind::text, false); name && !name->isEmpty())
        trackName = name->toString();

    if (count == 0)
        throw ImportParseException(file.name + QStringLiteral(": no GPX track points"));

    ParsedImportSession session;
    session.sourceApp = ImportSourceApp::gpx;
    // The start: the first timed point's time, less 100 ms for each point before it.
    for (qsizetype k = 0; k < count; ++k) {
        if (const GpxPoint &p = point(k); p.time) {
            session.metadata.startedAt = p.time->addMSecs(-100 * k);
            break;
        }
    }
    // Without any time the points are taken 100 ms apart, and the timing is approximate.
    const bool anyTime = session.metadata.startedAt.has_value();
    if (!anyTime)
        session.warnings.append(ImportWarning::of(ImportWarningKind::gpxTimingApproximate));

    // Each part times its own points, and after the spread of equal times makes their samples.
    // A point without a time is placed among its timed neighbours afterwards.
    constexpr qint64 kUntimed = std::numeric_limits<qint64>::min();
    QList<qint64> elapsed(count);
    qint64 *const elapsedAt = elapsed.data();
    std::atomic<bool> anyUntimed = false;
    runParallelParts(int(parts.size()), [&](int k) {
        const std::vector<GpxPoint> &points = parts[size_t(k)].points;
        const qsizetype from = firstOf[size_t(k)];
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto &time = points[i].time;
            if (anyTime && !time)
                anyUntimed = true;
            elapsedAt[from + qsizetype(i)] = !anyTime ? (from + qsizetype(i)) * 100
                : time                              ? session.metadata.startedAt->msecsTo(*time)
                                                    : kUntimed;
        }
    });
    if (anyUntimed)
        placeUntimedPoints(elapsed, kUntimed);
    if (anyTime && spreadEqualTimeFixes(point, elapsed))
        session.warnings.append(ImportWarning::of(ImportWarningKind::gpxWholeSecondTimes));
    ImportClockSteps::placeAll(elapsed.data(), elapsed.data() + elapsed.size()).appendWarning(session.warnings);

    struct HeartRates {
        QList<qint64> times;
        QList<double> values;
    };
    std::vector<HeartRates> heartRates(parts.size());
    std::vector<ImportSampleColumns> samples(parts.size());
    const qint64 *const timed = elapsed.constData();
    runParallelParts(int(parts.size()), [&](int k) {
        std::vector<GpxPoint> &points = parts[size_t(k)].points;
        const qsizetype from = firstOf[size_t(k)];
        HeartRates &hr = heartRates[size_t(k)];
        ImportSampleColumns &out = samples[size_t(k)];
        out.reserve(qsizetype(points.size()));
        for (std::size_t i = 0; i < points.size(); ++i) {
            const GpxPoint &p = points[i];
            ParsedImportSample s;
            s.elapsedMs = timed[from + qsizetype(i)];
            s.latitude = p.latitude;
            s.longitude = p.longitude;
            if (p.speedMps)
                s.speedKph = *p.speedMps * 3.6;
            s.altitudeMetres = p.elevation;
            s.satelliteCount = p.satellites;
            s.hdop = p.hdop;
            s.fixStatus = p.fixStatus;
            s.differential = p.differential;
            if (p.heartRate) {
                hr.times.append(std::max<qint64>(s.elapsedMs, 0));
                hr.values.append(*p.heartRate);
            }
            out.append(s);
        }
        points = {};
    });
    QList<qint64> hrTimes;
    QList<double> hrValues;
    for (HeartRates &hr : heartRates) {
        hrTimes.append(std::move(hr.times));
        hrValues.append(std::move(hr.values));
    }
    session.samples = finalizeSamples(ImportSampleColumns::joined(samples), &session.warnings);
    if (!hrValues.isEmpty())
        session.extraChannels.append(
            ParsedImportExtraChannel::timeOrdered(QStringLiteral("hr"), hrTimes, QStringLiteral("bpm"), hrValues));
    session.metadata.trackName = trackName;
    session.metadata.sourceFiles = QStringList{file.name};
    return session;
}

} // namespace quintrel

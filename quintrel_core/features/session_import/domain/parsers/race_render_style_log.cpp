/*
 * Reads GPS logs with "#" comment lines into samples, lap boundaries, metadata and extra channels.
 * The header is known by its latitude and longitude columns; rows below it are read in parts and
 * joined in file order. Elapsed time comes from the time column, or from the UTC column for rows
 * without a readable time. Lap boundaries come from a summary file if it yields any, otherwise
 * from the lap column, shifted to fit lap times stated in comments. That fitting needs the
 * finished samples, so it runs after they are joined.
 */
#include "quintrel_core/features/session_import/domain/parsers/race_render_style_log.h"

#include "quintrel_core/features/session_import/domain/column_resolver.h"
#include "quintrel_core/features/session_import/domain/import_clock.h"
#include "quintrel_core/features/session_import/domain/import_csv.h"
#include "quintrel_core/features/session_import/domain/import_extra_channel_collector.h"
#include "quintrel_core/features/session_import/domain/import_sample_columns.h"
#include "quintrel_core/features/session_import/domain/sample_finalization.h"
#include "quintrel_core/features/session_import/domain/session_import_parser.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quintrel {

namespace {

// Beyond this a time has no meaning as a log time; such cells read as unreadable.
constexpr double kMaxSeconds = 1e12;

// Rejects NaN, infinities and values beyond the limit before rounding. At the limit the result is
// 1e15 ms, well inside qint64, so llround cannot overflow: 12.3456 s gives 12346 ms.
std::optional<qint64> secondsToMs(double seconds)
{
    if (!std::isfinite(seconds) || std::abs(seconds) > kMaxSeconds)
        return std::nullopt;
    return std::llround(seconds * 1000.0);
}

// A plain number is taken as seconds and anything else as a clock reading, so "75.5" and "1:15.5"
// both give 75.5.
std::optional<double> timeCellSeconds(const QStringList &cells, std::optional<int> column)
{
    const auto text = cellString(cells, column);
    if (!text)
        return std::nullopt;
    if (const auto plain = parseImportNumber(*text))
        return plain;
    return clockTextToSeconds(*text);
}

// Needs both cells and takes them as UTC: "05-Mar-24" with "10:20:30" is 10:20:30 UTC on 5 March
// 2024. The time is added to midnight as a duration, so "24:00:05" lands five seconds into the
// next day.
std::optional<QDateTime> rowDateTimeUtc(const std::optional<QString> &dateText, const std::optional<QString> &timeText)
{
    if (!dateText || !timeText)
        return std::nullopt;
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,2})[-/]([A-Za-z]{3})[-/](\\d{2}|\\d{4})$"));
    const auto match = pattern.match(dateText->trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    static const QStringList months{"jan", "feb", "mar", "apr", "may", "jun",
                                    "jul", "aug", "sep", "oct", "nov", "dec"};
    // An unknown month gives index -1 and thus 0, which the next test turns away. Only English
    // three-letter names are known.
    const int month = int(months.indexOf(match.captured(2).toLower())) + 1;
    if (month < 1)
        return std::nullopt;
    int year = match.captured(3).toInt();
    // Two-digit years split at 70: 69 becomes 2069 and 70 becomes 1970. The length of the text
    // decides, so a four-digit year is never shifted.
    if (match.captured(3).size() == 2)
        year += year < 70 ? 2000 : 1900;
    const QDate date(year, month, match.captured(1).toInt());
    const auto seconds = clockTextToSeconds(*timeText);
    if (!date.isValid() || !seconds)
        return std::nullopt;
    const auto ms = secondsToMs(*seconds);
    if (!ms)
        return std::nullopt;
    return QDateTime(date, QTime(0, 0), Qt::UTC).addMSecs(*ms);
}

// The header's own columns, taken first: latitude and longitude, two columns apart.
struct GpsColumns {
    std::optional<int> latitude;
    std::optional<int> longitude;
    bool found() const { return latitude && longitude; }
};

// The short names must match exactly, because "lat" is also part of "lateral" and "lon" of
// "longitudinal". Both the header test and the parse use this, so they agree on the columns.
GpsColumns takeGpsColumns(ColumnResolver &c)
{
    GpsColumns g;
    g.latitude = c.take(firstColumn({c.contains({"latitude"}), c.exact({"lat"})}));
    g.longitude = c.take(firstColumn({c.contains({"longitude"}), c.exact({"lon", "long", "lng"})}));
    return g;
}

// Takes only the number of laps from the summary. Three rows with a readable time return 1, 2, 3,
// 4: one more boundary than laps, and running numbers rather than measured times, which the
// warning goes along with. Without a timed row it returns an empty list and adds no warning, and
// the caller turns to the log's own laps.
QList<qint64> lapBoundariesFromSummary(const ImportSourceFile &summary, QList<ImportWarning> &warnings)
{
    std::optional<CsvDialect> dialect;
    std::optional<int> lapTime;
    int laps = 0;
    ImportLines lines(summary);
    QStringList cells;
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const QStringView raw = lines[k];
        const QStringView line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (!dialect) {
            // The lap and its time may share a column; but a line that holds another separator
            // and splits into one cell names its columns apart by that one.
            const bool otherSeparator = line.contains(u';') || line.contains(u'\t');
            dialect = findCsvHeader(raw, cells, [otherSeparator](const QStringList &cells) {
                ColumnResolver columns(cells);
                return (cells.size() > 1 || !otherSeparator) && columns.contains({"lap"})
                    && (columns.contains({"time"}) || columns.contains({"duration"}));
            });
            // Lines above the header are passed over; the dialect stays unset until a header is
            // found, so no row is counted before that.
            if (!dialect)
                continue;
            const ColumnResolver columns(cells);
            // The most telling name comes first. With both "Lap Time" and "Time of day" present,
            // the lap time column is chosen wherever it stands.
            lapTime = firstColumn({columns.contains({"lap", "time"}), columns.contains({"duration"}),
                                   columns.contains({"time"})});
            continue;
        }
        splitCsvRow(dialect->trimmed(raw), cells, *dialect);
        // Rows without a readable time, such as a blank or a note, are not counted as laps.
        if (timeCellSeconds(cells, lapTime))
            ++laps;
    }
    if (laps < 1)
        return {};
    warnings.append({ImportWarningKind::lapCountFromSummary, laps, summary.name});
    QList<qint64> values;
    for (int i = 1; i <= laps + 1; ++i)
        values.append(i);
    return values;
}

// Uses the comments gathered above the header. Here the order of the lines decides, not that of
// the keys: the first comment with any wanted key and a non-empty value wins.
ParsedImportMetadata metadataFromComments(const QStringList &comments, const QString &fileName)
{
    auto valueFor = [&](std::initializer_list<const char *> keys) -> std::optional<QString> {
        for (const QString &line : comments) {
            // Splits at the first colon only, so the value keeps its own: "Session: 10:30 run"
            // gives "10:30 run". A line with no colon, or with one at its start, has no key.
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            if (colon < 1)
                continue;
            const QString key = line.first(colon).trimmed().toLower();
            bool wanted = false;
            for (const char *k : keys)
                wanted = wanted || key == QLatin1String(k);
            if (!wanted)
                continue;
            const QString value = line.sliced(colon + 1).trimmed();
            if (!value.isEmpty())
                return value;
        }
        return std::nullopt;
    };
    ParsedImportMetadata metadata;
    metadata.title = valueFor({"session", "session title", "title"});
    metadata.trackName = valueFor({"track", "track name", "venue", "circuit"});
    metadata.driverName = valueFor({"driver", "driver name"});
    metadata.vehicleName = valueFor({"vehicle", "car"});
    metadata.sourceFiles = QStringList{fileName};
    return metadata;
}

// "Lap N: h:mm:ss.sss" comment lines: the logger's own time of lap N, in milliseconds.
void readStatedLapTime(QStringView comment, QHash<int, qint64> &stated)
{
    // At most six digits for the lap, so its conversion to int cannot overflow. The comment has to
    // match as a whole; text after the time makes it an ordinary comment.
    static const QRegularExpression pattern(QStringLiteral("^Lap\\s+(\\d{1,6})\\s*:\\s*([0-9:.]+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(comment);
    if (!match.hasMatch())
        return;
    const auto seconds = clockTextToSeconds(match.capturedView(2));
    if (!seconds)
        return;
    // A zero time is dropped, and a lap stated twice keeps the later time. "Lap 3: 0:01:15.500"
    // stores 75500 under 3.
    if (const auto ms = secondsToMs(*seconds); ms && *ms > 0)
        stated.insert(match.capturedView(1).toInt(), *ms);
}

// Boundaries of the lap column fall on the first fix after each crossing. Where the file states
// the laps' own times, a run of boundaries is moved as one so that its laps last exactly those
// times, keeping every boundary between the fixes either side of its crossing; a run the fixes
// cannot hold stays where the column put it.
QList<qint64> lapBoundariesFromStatedTimes(const QList<LapColumnCrossings::Crossing> &crossings,
                                           const QHash<int, qint64> &stated, const ImportSampleColumns &samples)
{
    // Starts from the column's own boundaries. Each of them is overwritten only if its run fits,
    // so the result has one boundary per crossing in any case.
    QList<qint64> boundaries;
    for (const auto &c : crossings)
        boundaries.append(c.elapsedMs);
    if (stated.isEmpty() || crossings.size() < 2)
        return boundaries;

    // Only samples with both coordinates count as fixes. The search below needs these times in
    // ascending order, so the samples must be the finished ones. Without position columns the list
    // stays empty and each crossing is bracketed by itself.
    QList<qint64> fixTimes;
    const auto *latitudes = samples.column(&ParsedImportSample::latitude);
    const auto *longitudes = samples.column(&ParsedImportSample::longitude);
    for (qsizetype i = 0; latitudes && longitudes && i < samples.size(); ++i) {
        if (latitudes[i] && longitudes[i])
            fixTimes.append(samples.elapsedMs(i));
    }
    // The fixes either side of a crossing. With fixes at 1000, 1100 and 1200, a crossing at 1100
    // gives 1000 to 1100, as it was logged on the first fix after the line. Past either end of the
    // fixes the crossing's own time stands in for the missing side.
    const auto bracket = [&](qint64 ms) {
        const auto at = std::lower_bound(fixTimes.cbegin(), fixTimes.cend(), ms);
        const qint64 hi = at == fixTimes.cend() ? ms : *at;
        const qint64 lo = at == fixTimes.cbegin() ? std::min(ms, hi) : *(at - 1);
        return std::pair<qint64, qint64>(lo, hi);
    };

    qsizetype start = 0;
    while (start < crossings.size()) {
        // The run start..end-1: each lap between two of its boundaries has a stated time.
        QList<qint64> offsets{0};
        qsizetype end = start + 1;
        // The run goes on while the lap being left is the one entered at the crossing before and
        // has a stated time. A gap in the lap numbers or a lap without a time ends it.
        while (end < crossings.size() && crossings[end].from == crossings[end - 1].to
               && stated.contains(crossings[end].from)) {
            offsets.append(offsets.last() + stated.value(crossings[end].from));
            ++end;
        }
        if (end - start > 1) {
            // Narrows the range in which the first boundary may lie. With fixes every 100 ms,
            // crossings at 1100 and 76600 and a stated lap of 75450, the first allows 1000 to 1100
            // and the second 76500 to 76600 less 75450, so 1050 to 1150. Together they leave 1050
            // to 1100.
            qint64 low = std::numeric_limits<qint64>::min();
            qint64 high = std::numeric_limits<qint64>::max();
            for (qsizetype j = start; j < end; ++j) {
                const auto [lo, hi] = bracket(crossings[j].elapsedMs);
                low = std::max(low, lo - offsets[j - start]);
                high = std::min(high, hi - offsets[j - start]);
            }
            // An empty range means no single shift suits every crossing. In the example a stated
            // lap of 75700 would ask for 800 to 900 against 1000 to 1100, and the run keeps the
            // column's times.
            if (low <= high) {
                // The middle of the range, written so that low and high are not added together. In
                // the example this is 1075, and the boundaries become 1075 and 76525, exactly
                // 75450 apart.
                const qint64 anchor = low + (high - low) / 2;
                for (qsizetype j = start; j < end; ++j)
                    boundaries[j] = anchor + offsets[j - start];
            }
        }
        // The crossing that broke the run opens the next one. As end is at least start + 1, the
        // loop moves on each time, even for a run of one.
        start = end;
    }
    return boundaries;
}

} // namespace

// Reads one to three parts from left to right in base 60: "1:02:03.5" goes 1, 62, 3723.5. A single
// part is plain seconds. Parts are not held below 60, so "0:90" is 90 s; one unreadable part makes
// the whole text unreadable.
std::optional<double> clockTextToSeconds(QStringView text)
{
    const QList<QStringView> parts = text.trimmed().split(u':');
    if (parts.isEmpty() || parts.size() > 3)
        return std::nullopt;
    double value = 0;
    for (QStringView part : parts) {
        const auto n = parseImportNumber(part);
        if (!n)
            return std::nullopt;
        value = value * 60 + *n;
    }
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Throws ImportParseException when no header is found or no row yields a sample. The releaseText
// callback, if set, runs once all row reading is over; the file's name is read after that, so the
// file object itself must last until the return.
RaceRenderParseResult parseRaceRenderStyleLog(const ImportSourceFile &file, AssumedSpeedUnit speedUnit,
                                              const RaceRenderOptions &options)
{
    ImportLines lines(file);
    QStringList comments;
    std::optional<ColumnResolver> header;
    CsvDialect dialect;
    QStringList cells;
    qsizetype row = 0;
    for (; row < lines.size(); ++row) {
        const QStringView raw = lines[row];
        const QStringView line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // Tested before the header, so column names in a comment are not taken for one. Only
        // comments above the header are kept for the metadata; those below are looked at for
        // stated lap times alone.
        if (line.startsWith(u'#')) {
            comments.append(line.sliced(1).trimmed().toString());
            continue;
        }
        if (const auto found = findCsvHeader(raw, cells, [](const QStringList &cells) {
                ColumnResolver c(cells);
                return takeGpsColumns(c).found();
            })) {
            dialect = *found;
            header.emplace(cells);
            ++row;
            break;
        }
    }
    if (!header)
        throw ImportParseException(file.name + QStringLiteral(": no GPS column header found"));
    ColumnResolver &c = *header;

    const GpsColumns position = takeGpsColumns(c);
    const auto latCol = position.latitude;
    const auto lonCol = position.longitude;
    const auto timeCol = c.take(firstColumn({c.contains({"time", "from", "start"}),
                                             c.exact({"time", "timestamp", "time (s)"}), c.contains({"time", "(s)"})}));
    const auto utcCol = c.take(firstColumn({c.exact({"utc time", "utc"}), c.contains({"utc"})}));
    const auto dateCol = c.take(c.exact({"date"}));
    const auto lapCol =
        c.take(firstColumn({c.exact({"lap", "lap #", "lapnumber", "lap number"}), c.contains({"lap", "number"})}));
    const auto altMetresCol = c.take(firstColumn({c.contains({"altitude", "m"}), c.contains({"height", "m"})}));
    const auto altBareCol = c.take(c.exact({"altitude", "height"}));
    const auto altFeetCol = c.take(firstColumn({c.contains({"altitude", "ft"}), c.contains({"height", "ft"})}));
    const auto headingCol =
        c.take(firstColumn({c.contains({"bearing"}), c.contains({"heading"}), c.contains({"direction"})}));
    const auto accuracyFeetCol = c.take(c.contains({"accuracy", "ft"}));
    // Looked up only when no column gives the accuracy in feet. Beside such a column, a second
    // accuracy column is not taken here and stays unclaimed.
    const auto accuracyCol = accuracyFeetCol ? std::nullopt : c.take(c.contains({"accuracy"}));
    const auto satellitesCol = c.take(c.contains({"satellite"}));
    const auto fixCol = c.take(firstColumn({c.contains({"gpsfix"}), c.exact({"fix"})}));
    const auto differentialCol = c.take(firstColumn({c.contains({"gpsdifferential"}), c.contains({"differential"})}));
    const auto hdopCol = c.take(firstColumn({c.exact({"hop", "hdop"}), c.contains({"dilution"})}));
    const auto gpsUpdateCol = c.take(firstColumn({c.exact({"gps_update"}), c.contains({"gps", "update"})}));
    const auto mphCol = c.take(c.contains({"speed", "mph"}));
    const auto kphCol = c.take(firstColumn({c.contains({"speed", "kph"}), c.contains({"speed", "km/h"})}));
    const auto mpsCol = c.take(c.contains({"speed", "m/s"}));
    const auto bareSpeedCol = c.take(c.exact({"speed"}));
    const auto longitudinalCol = c.take(firstColumn(
        {c.exact({"accel x", "x"}), c.contains({"longitudinal"}), c.contains({"lineal"}), c.contains({"linear"})}));
    const auto lateralExact = c.exact({"accel y", "y"});
    const auto lateralCol = c.take(firstColumn({lateralExact, c.contains({"lateral"})}));
    const auto verticalCol = c.take(firstColumn({c.exact({"accel z", "z"}), c.contains({"vertical"})}));
    const auto rpmCol = c.take(c.contains({"rpm"}));
    const auto throttleCol = c.take(c.contains({"throttle"}));
    const auto acceleratorCol = c.take(firstColumn({c.exact({"accelerator"}), c.contains({"accelerator"})}));
    const auto brakeCol =
        c.take(firstColumn({c.exact({"brake"}), c.contains({"brake", "pos"}), c.contains({"brake", "%"})}));
    const auto engineLoadCol = c.take(firstColumn({c.exact({"engine load"}), c.contains({"engine", "load"})}));
    const auto gearCol = c.take(firstColumn({c.exact({"gear"}), c.contains({"gear"})}));
    const auto coolantCol = c.take(c.contains({"coolant"}));
    const EngineColumns engine{.rpm = rpmCol,
                               .throttlePlate = throttleCol,
                               .acceleratorPedal = acceleratorCol,
                               .brake = brakeCol,
                               .engineLoad = engineLoadCol,
                               .gear = gearCol,
                               .coolant = coolantCol};
    // The option speaks of the Y axis, so only a column named exactly "accel y" or "y" is flipped.
    // One found through the word "lateral" keeps its sign even when the option is set.
    const bool flipLateral = options.accelYPositiveLeft && lateralExact && lateralCol == lateralExact;
    // For the speed column without a unit in its name: mph if the caller says so, otherwise m/s.
    const double bareFactor = speedUnit == AssumedSpeedUnit::mph ? kKphPerMph : 3.6;

    QSet<int> claimed;
    for (const auto &col :
         {timeCol, utcCol, dateCol, lapCol, latCol, lonCol, altMetresCol, altBareCol, altFeetCol, headingCol,
          accuracyFeetCol, accuracyCol, satellitesCol, fixCol, differentialCol, hdopCol, gpsUpdateCol, mphCol, kphCol,
          mpsCol, bareSpeedCol, longitudinalCol, lateralCol, verticalCol, rpmCol, throttleCol, acceleratorCol, brakeCol,
          engineLoadCol, gearCol, coolantCol}) {
        if (col)
            claimed.insert(*col);
    }
    ImportExtraChannelCollector collector(c.header(), claimed);

    RaceRenderParseResult result;
    const qsizetype dataLines = lines.size() - row;
    // Columns that are alternatives for one field, such as the three altitudes or the four speeds,
    // count once. The line count includes blanks and comments and is thus an upper bound on the
    // samples.
    refuseWhenSessionCannotFit(
        file.name, lines.contentSize(), dataLines,
        presentColumns({latCol, lonCol, firstColumn({altMetresCol, altBareCol, altFeetCol}), headingCol,
                        firstColumn({accuracyFeetCol, accuracyCol}), satellitesCol, fixCol, differentialCol, hdopCol,
                        firstColumn({kphCol, mphCol, mpsCol, bareSpeedCol}), longitudinalCol, lateralCol, verticalCol,
                        rpmCol, throttleCol, acceleratorCol, brakeCol, engineLoadCol, gearCol, coolantCol}),
        collector.candidateCount());
    // The first row's time, which every timed row's elapsed time counts from.
    std::optional<double> t0;
    // May end without a value, which is no error here: a log without readable times can still be
    // placed by its UTC column. If any row has a readable time this finds the first one, and the
    // row reader relies on that when it uses t0.
    for (qsizetype k = row; k < lines.size() && !t0; ++k) {
        const QStringView line = dialect.trimmed(lines[k]);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        splitCsvRow(line, cells, dialect);
        t0 = timeCellSeconds(cells, timeCol);
    }
    cells = QStringList(); // a wide row's cells, which the parts read again for themselves

    // One part's results, apart from those of other parts until they are joined. Rows is built
    // below from a brace list in member order, so a member added or moved here has to be matched
    // there.
    struct Rows {
        ImportSampleColumns samples;
        LapColumnCrossings laps;
        ImportExtraChannelCollector collector;
        QHash<int, qint64> statedLapMs;
        std::optional<double> epochStart;
        std::optional<QDateTime> rowDate;
        // The first untimed row's UTC time: the elapsed time of the part's untimed rows counts
        // from it, which holds only when no part before has one.
        std::optional<double> u0;
        ImportClockSteps clock;
    };
    const auto readRows = [&](const ImportRowParts &policy) {
        return readRowParts(lines, row, policy, Rows{{}, {}, collector, {}, {}, {}, {}, {}}, [&](Rows &part, ImportLines &own) {
            part.samples.reserve(own.size());
            part.collector.reserve(own.size());
            QStringList cells;
            for (qsizetype k = 0; k < own.size(); ++k) {
                const QStringView line = dialect.trimmed(own[k]);
                if (line.isEmpty())
                    continue;
                if (line.startsWith(u'#')) {
                    readStatedLapTime(line.sliced(1).trimmed(), part.statedLapMs);
                    continue;
                }
                splitCsvRow(line, cells, dialect);
                const auto utc = cellDouble(cells, utcCol);
                // Only a value large enough for Unix seconds sets the start. Smaller UTC values
                // still serve to measure elapsed time.
                if (!part.epochStart && utc && *utc > 1'000'000'000)
                    part.epochStart = utc;
                const auto time = timeCellSeconds(cells, timeCol);
                if (!part.rowDate)
                    part.rowDate = rowDateTimeUtc(cellString(cells, dateCol), cellString(cells, timeCol));

                std::optional<qint64> elapsed;
                if (time) {
                    // A time earlier than the first row's is taken as past midnight: with a start
                    // at 86390 s, a row at 10 s gives -86380 + 86400 = 20 s.
                    double d = *time - *t0;
                    if (d < 0)
                        d += 86400;
                    elapsed = secondsToMs(d);
                } else if (utc) {
                    if (!part.u0)
                        part.u0 = utc;
                    elapsed = secondsToMs(*utc - *part.u0);
                }
                // A row with neither a usable time nor a UTC value cannot be placed, and is
                // dropped before it reaches laps, channels or samples.
                if (!elapsed)
                    continue;
                // Has to come before the uses below, so that the lap crossing, the extra channels
                // and the sample of a row all carry the same time.
                elapsed = part.clock.place(*elapsed);
                part.laps.add(*elapsed, roundedCell(cells, lapCol));
                if (part.collector.hasCandidates())
                    part.collector.addRow(std::max<qint64>(*elapsed, 0), cells);
                // A row whose update flag rounds to 0 brings no new fix, so its position,
                // altitude, heading and quality fields stay unset. Speed, acceleration and engine
                // values are still read. A missing column or an unreadable flag counts as a fix.
                bool fixRow = true;
                if (gpsUpdateCol) {
                    const auto flag = cellDouble(cells, gpsUpdateCol);
                    fixRow = !(flag && std::round(*flag) == 0);
                }
                ParsedImportSample s;
                s.elapsedMs = *elapsed;
                if (fixRow) {
                    s.latitude = cellDouble(cells, latCol);
                    s.longitude = cellDouble(cells, lonCol);
                    s.altitudeMetres = cellDouble(cells, altMetresCol);
                    // Falls back from metres to the column without a unit, which is taken as
                    // metres, and then to feet, each time only if the cell before was unreadable.
                    if (!s.altitudeMetres)
                        s.altitudeMetres = cellDouble(cells, altBareCol);
                    if (!s.altitudeMetres) {
                        if (const auto feet = cellDouble(cells, altFeetCol))
                            s.altitudeMetres = *feet * kMetresPerFoot;
                    }
                    if (const auto heading = cellDouble(cells, headingCol))
                        s.headingDegrees = normalizeHeading(*heading);
                    if (accuracyFeetCol) {
                        if (const auto feet = cellDouble(cells, accuracyFeetCol))
                            s.horizontalAccuracyMetres = *feet * kMetresPerFoot;
                    } else {
                        s.horizontalAccuracyMetres = cellDouble(cells, accuracyCol);
                    }
                    s.satelliteCount = roundedCell(cells, satellitesCol);
                    // Codes 1 and 2 are stored as 2 and 3; any other code leaves the field as it
                    // was.
                    if (const auto code = roundedCell(cells, fixCol)) {
                        if (*code == 1)
                            s.fixStatus = 2;
                        else if (*code == 2)
                            s.fixStatus = 3;
                    }
                    s.hdop = cellDouble(cells, hdopCol);
                    // With the column present the field is set on each fix row, and an unreadable
                    // cell reads as false. Without the column it is left alone.
                    if (differentialCol)
                        s.differential = roundedCell(cells, differentialCol) == 2;
                }
                if (const auto kph = cellDouble(cells, kphCol))
                    s.speedKph = kph;
                else if (const auto mph = cellDouble(cells, mphCol))
                    s.speedKph = *mph * kKphPerMph;
                else if (const auto mps = cellDouble(cells, mpsCol))
                    s.speedKph = *mps * 3.6;
                else if (const auto bare = cellDouble(cells, bareSpeedCol))
                    s.speedKph = *bare * bareFactor;
                if (const auto x = cellDouble(cells, longitudinalCol))
                    s.accelerationX = *x * kStandardGravity;
                if (const auto y = cellDouble(cells, lateralCol)) {
                    const double v = *y * kStandardGravity;
                    // Zero is kept apart because negating it would store -0.0.
                    s.accelerationY = flipLateral ? (v == 0.0 ? 0.0 : -v) : v;
                }
                if (const auto z = cellDouble(cells, verticalCol))
                    s.accelerationZ = *z * kStandardGravity;
                readEngineCells(cells, engine, s);
                part.samples.append(s);
            }
        });
    };
    auto parts = readRows(options.rowParts);
    int withUntimedRows = 0;
    for (const Rows &part : parts)
        withUntimedRows += part.u0.has_value();
    // A part counts its untimed rows from its own first one, so a second part would start again at
    // zero. If more than one part has such rows, or a part other than the first, the whole file is
    // read again as one part.
    if (withUntimedRows > 1 || (withUntimedRows == 1 && !parts.front().u0))
        parts = readRows(ImportRowParts::single());
    // Looks at all parts, since a single empty one is no failure: it may hold only comments or
    // rows without a time.
    if (std::all_of(parts.begin(), parts.end(), [](const Rows &part) { return part.samples.isEmpty(); }))
        throw ImportParseException(file.name + QStringLiteral(": no telemetry rows"));
    QList<ImportWarning> clockWarnings;
    // May read the rows again, so the text must still be there. The lines are dropped next, and
    // only then is the caller told to release the text.
    joinClockStepsOrReadOnce(parts, readRows, clockWarnings);
    lines = ImportLines();
    if (options.releaseText)
        options.releaseText();

    result.warnings.append(clockWarnings);
    LapColumnCrossings laps;
    QHash<int, qint64> statedLapMs;
    std::optional<double> epochStart;
    std::optional<QDateTime> rowDate;
    std::vector<ImportSampleColumns> samples;
    std::vector<ImportExtraChannelCollector> collectors;
    // The order of the parts gives the same result as one read from top to bottom: a later stated
    // time replaces an earlier one for the same lap, while the UTC start and the row date come
    // from the first part that has one.
    for (auto &part : parts) {
        laps.append(part.laps);
        for (auto it = part.statedLapMs.cbegin(); it != part.statedLapMs.cend(); ++it)
            statedLapMs.insert(it.key(), it.value());
        if (!epochStart)
            epochStart = part.epochStart;
        if (!rowDate)
            rowDate = part.rowDate;
        samples.push_back(std::move(part.samples));
        collectors.push_back(std::move(part.collector));
    }
    parts.clear();
    ImportExtraChannelCollector::join(collectors);

    result.samples = finalizeSamples(ImportSampleColumns::joined(samples), &result.warnings);
    result.samples = calibrateImportedAccelAxes(std::move(result.samples), result.warnings);
    if (options.lapSummaryFile)
        result.lapBoundariesMs = lapBoundariesFromSummary(*options.lapSummaryFile, result.warnings);
    // Also reached when a summary file was given but held no timed lap.
    if (result.lapBoundariesMs.isEmpty())
        result.lapBoundariesMs = lapBoundariesFromStatedTimes(laps.crossings(), statedLapMs, result.samples);

    std::optional<QDateTime> epochInstant;
    if (epochStart) {
        if (const auto ms = secondsToMs(*epochStart)) {
            const QDateTime instant = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
            if (instant.isValid())
                epochInstant = instant;
        }
    }
    const auto fileClock = trackAddictFileNameClock(file.name);
    result.metadata = metadataFromComments(comments, file.name);
    // The UTC column gives a true instant and goes first, then the date and time cells of a row,
    // read as UTC. The clock in the file's name comes last, as it is interpreted with this
    // device's own time zone.
    if (epochInstant)
        result.metadata.startedAt = epochInstant;
    else if (rowDate)
        result.metadata.startedAt = rowDate;
    else if (fileClock)
        result.metadata.startedAt = clockReadingOnThisDevice(*fileClock);
    // Needs both the instant and the clock reading in the file's name, as the offset lies between
    // the two. A start taken from the row date does not count as an instant here.
    if (epochInstant && fileClock)
        result.metadata.utcOffsetMinutes = clockReadingUtcOffsetMinutes(*fileClock, *epochInstant);

    // The collectors were joined above, and the first one stands for all of them.
    result.extraChannels = collectors.front().build(result.warnings);
    result.channelSourceLabels = matchedColumnNames(c.header(), engineColumnRoles(engine));
    return result;
}

} // namespace quintrel

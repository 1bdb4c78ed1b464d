/*
 * Turns one AiM CSV text into a ParsedImportSession. detect only looks for the signature; parse
 * copies the file list and leaves the work to parseHandedOver, which releases the file once its
 * rows are read. The steps there depend on each other: the header row settles how cells are split,
 * then come the metadata above it, the units below it and the first time value, and only then the
 * data rows, read in parts. Each part fills its own samples and collector against the same start
 * time; afterwards the parts are joined, finalized and completed with lap boundaries and metadata.
 */
#include "quintrel_core/features/session_import/domain/parsers/aim_csv_parser.h"

#include "quintrel_core/features/session_import/domain/import_csv.h"
#include "quintrel_core/features/session_import/domain/import_extra_channel_collector.h"
#include "quintrel_core/features/session_import/domain/import_sample_columns.h"
#include "quintrel_core/features/session_import/domain/import_source_file.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"
#include "quintrel_core/features/session_import/domain/sample_finalization.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>

#include <cmath>

namespace quintrel {

namespace {


// The first filled cell after the key, trimmed. A missing key, a row with no values and a blank
// value all give nullopt, so callers need not tell them apart.
std::optional<QString> metaText(const QHash<QString, QStringList> &meta, const QString &key)
{
    const auto it = meta.constFind(key);
    if (it == meta.constEnd() || it->isEmpty())
        return std::nullopt;
    const QString value = it->first().trimmed();
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

// Cells that are not numbers are skipped rather than failing the row, so positions in the result
// need not match those in the file. A missing key gives an empty list.
QList<double> metaDoubles(const QHash<QString, QStringList> &meta, const QString &key)
{
    QList<double> values;
    for (const QString &text : meta.value(key)) {
        if (const auto v = parseImportNumber(text))
            values.append(*v);
    }
    return values;
}

} // namespace

// The date is required, the time is not: without a readable time the result is noon of that day. A
// time that matches the pattern but is out of range, such as 25:10, gives nullopt for the whole
// value.
std::optional<QDateTime> AimCsvParser::parseDateTime(const std::optional<QString> &date, const std::optional<QString> &time)
{
    if (!date)
        return std::nullopt;
    // Unanchored, so a leading weekday is passed over: in "Sunday, June 19, 2022" the comma after
    // "Sunday" rules it out as the month and the match starts at "June".
    static const QRegularExpression datePattern(QStringLiteral("([A-Za-z]+)\\s+(\\d{1,2}),\\s*(\\d{4})"));
    const auto match = datePattern.match(*date);
    if (!match.hasMatch())
        return std::nullopt;
    static const QStringList months{"january", "february", "march",     "april",   "may",      "june",
                                    "july",    "august",   "september", "october", "november", "december"};
    // indexOf gives -1 for an unknown name, which becomes month 0 and is refused below; "June" is
    // at index 5 and becomes 6.
    const int month = int(months.indexOf(match.captured(1).toLower())) + 1;
    if (month < 1)
        return std::nullopt;
    int hour = 12;
    int minute = 0;
    if (time) {
        static const QRegularExpression timePattern(QStringLiteral("(\\d{1,2}):(\\d{2})\\s*([AaPp][Mm])?"));
        const auto t = timePattern.match(*time);
        if (t.hasMatch()) {
            hour = t.captured(1).toInt();
            minute = t.captured(2).toInt();
            const QString marker = t.captured(3).toLower();
            // 12-hour to 24-hour: 3:42 PM becomes 15:42, 12:10 PM stays 12:10 and 12:10 AM becomes
            // 0:10. Without a marker the hour is taken as already in 24-hour form.
            if (marker == QLatin1String("pm") && hour < 12)
                hour += 12;
            else if (marker == QLatin1String("am") && hour == 12)
                hour = 0;
        }
    }
    const QDate day(match.captured(3).toInt(), month, match.captured(2).toInt());
    const QTime clock(hour, minute);
    // Catches days the month does not have, such as June 31, which the pattern lets through.
    if (!day.isValid() || !clock.isValid())
        return std::nullopt;
    // The clock reading is kept as it stands and only labelled UTC; no zone offset is applied.
    return QDateTime(day, clock, Qt::UTC);
}

ParserDetection AimCsvParser::detect(const QList<ImportSourceFile> &files) const
{
    if (files.size() != 1)
        return ParserDetection::none();
    const QString lower = files.first().text.toLower();
    // Saved in another locale, the cells are apart by a semicolon or a tab.
    for (const QChar separator : {u',', u';', u'\t'}) {
        // The quoted form may stand anywhere in the text, while the unquoted one below must open
        // it, since bare words could turn up inside another file.
        if (lower.contains(QStringLiteral("\"format\"%1\"aim csv file\"").arg(separator)))
            return {0.95, QStringLiteral("AiM CSV signature")};
        // Spreadsheet programs drop the quotes when they save the file again.
        if (QStringView(lower).trimmed().startsWith(QStringLiteral("format%1aim csv file").arg(separator)))
            return {0.95, QStringLiteral("AiM CSV signature")};
    }
    return ParserDetection::none();
}

ParsedImportSession AimCsvParser::parse(const QList<ImportSourceFile> &files) const
{
    // parseHandedOver releases the file it reads, so it works on a list of its own and the
    // caller's entry keeps its content.
    QList<ImportSourceFile> shared = files;
    return parseHandedOver(shared);
}

ParsedImportSession AimCsvParser::parseHandedOver(QList<ImportSourceFile> &files) const
{
    if (files.isEmpty())
        throw ImportParseException(QStringLiteral("AiM CSV: no file provided"));
    ImportSourceFile &file = files.first();
    ImportLines lines(file);

    std::optional<QStringList> header;
    CsvDialect dialect;
    QStringList cells;
    qsizetype row = 0;
    for (; row < lines.size(); ++row) {
        const QStringView raw = lines[row];
        if (raw.trimmed().isEmpty())
            continue;
        // "Time" alone is not enough: the metadata block can have a "Time" row of its own, holding
        // the clock time. The two GPS columns tell the header from it.
        if (const auto found = findCsvHeader(raw, cells, [](const QStringList &cells) {
                return cells.first() == QLatin1String("Time") && cells.contains(QStringLiteral("GPS Latitude"))
                    && cells.contains(QStringLiteral("GPS Longitude"));
            })) {
            dialect = *found;
            header = cells;
            break;
        }
    }
    if (!header)
        throw ImportParseException(file.name + QStringLiteral(": missing AiM CSV GPS header"));
    // The metadata rows, read once the header told how cells are apart.
    QHash<QString, QStringList> meta;
    for (qsizetype k = 0; k < row; ++k) {
        const QStringView line = dialect.trimmed(lines[k]);
        if (line.isEmpty())
            continue;
        splitCsvRow(line, cells, dialect);
        QStringList values;
        for (qsizetype i = 1; i < cells.size(); ++i) {
            // Empty cells are dropped, so the first value is the first filled cell, even when
            // padding separators stand before it.
            if (!cells[i].isEmpty())
                values.append(cells[i]);
        }
        // When a key is repeated, its first row wins.
        if (!meta.contains(cells.first()))
            meta.insert(cells.first(), values);
    }
    // From here on, row is the first line after the header: the units row, a blank line or data.
    ++row;

    QHash<QString, int> columns;
    for (int i = 0; i < header->size(); ++i) {
        // Of columns with the same name the leftmost is used; a later one gets no entry here and
        // so is never claimed below.
        if (!columns.contains((*header)[i]))
            columns.insert((*header)[i], i);
    }
    auto col = [&](const char *name) -> std::optional<int> {
        const auto it = columns.constFind(QLatin1String(name));
        return it == columns.constEnd() ? std::nullopt : std::optional<int>(it.value());
    };
    const auto timeCol = col("Time");
    const auto latCol = col("GPS Latitude");
    const auto lonCol = col("GPS Longitude");
    const auto speedCol = col("GPS Speed");
    const auto headingCol = col("GPS Heading");
    const auto altitudeCol = col("GPS Altitude");
    const auto accuracyCol = col("GPS PosAccuracy");
    const auto satellitesCol = col("GPS Nsat");
    const auto longitudinalCol = col("GPS LonAcc");
    const auto lateralCol = col("GPS LatAcc");
    const auto rpmCol = col("RPM");
    const auto throttleCol = col("ECU TPS");
    const auto acceleratorCol = col("ECU PPS");
    const auto coolantCol = col("ECU ENG TMP");
    // One gear column is read, in this order of preference. The others stay unclaimed.
    auto gearCol = col("DISPLAY GEAR");
    if (!gearCol)
        gearCol = col("CALC GEAR");
    if (!gearCol)
        gearCol = col("ECU GEAR");
    const EngineColumns engine{.rpm = rpmCol,
                               .throttlePlate = throttleCol,
                               .acceleratorPedal = acceleratorCol,
                               .brake = std::nullopt,
                               .engineLoad = std::nullopt,
                               .gear = gearCol,
                               .coolant = coolantCol};

    // Only the first line with content after the header can be the units row, and it is one when
    // its time cell is not a number. Otherwise it is data, unitRow stays empty and every unit
    // reads as "".
    QStringList unitRow;
    for (qsizetype k = row; k < lines.size(); ++k) {
        const QStringView line = dialect.trimmed(lines[k]);
        if (line.isEmpty())
            continue;
        splitCsvRow(line, cells, dialect);
        if (!cellDouble(cells, timeCol))
            unitRow = cells;
        break;
    }
    auto unitOf = [&](std::optional<int> column) {
        return column && *column < unitRow.size() ? unitRow[*column].trimmed().toLower() : QString();
    };
    const QString speedUnit = unitOf(speedCol);
    const QString altitudeUnit = unitOf(altitudeCol);
    const QString accuracyUnit = unitOf(accuracyCol);

    // Columns read into sample fields are named to the collector, so that it does not also offer
    // them as extra channels.
    QSet<int> claimed;
    for (const auto &c : {timeCol, latCol, lonCol, speedCol, headingCol, altitudeCol, accuracyCol, satellitesCol,
                          longitudinalCol, lateralCol, rpmCol, throttleCol, acceleratorCol, coolantCol, gearCol}) {
        if (c)
            claimed.insert(*c);
    }
    // unitRow is captured by value because the collector is copied into every part.
    ImportExtraChannelCollector collector(*header, claimed, {}, [unitRow](int column) -> std::optional<QString> {
        return column < unitRow.size() ? unitRow[column].trimmed() : QString();
    });

    // Comes before any data row is stored, so a file too large is refused early. The row count is
    // an upper bound, as it includes blank lines and the units row.
    refuseWhenSessionCannotFit(file.name, lines.contentSize(), lines.size() - row,
                               presentColumns({latCol, lonCol, speedCol, headingCol, altitudeCol, accuracyCol,
                                               satellitesCol, longitudinalCol, lateralCol, rpmCol, throttleCol,
                                               acceleratorCol, coolantCol, gearCol}),
                               collector.candidateCount());
    // The first row's time, which every row's elapsed time counts from.
    std::optional<double> t0;
    // A units row has no numeric time and is passed over here. Finding t0 before the split gives
    // all parts the same zero, wherever each one starts.
    for (qsizetype k = row; k < lines.size() && !t0; ++k) {
        const QStringView line = dialect.trimmed(lines[k]);
        if (line.isEmpty())
            continue;
        splitCsvRow(line, cells, dialect);
        t0 = cellDouble(cells, timeCol);
    }
    cells = QStringList(); // a wide row's cells, which the parts read again for themselves
    if (!t0)
        throw ImportParseException(file.name + QStringLiteral(": no AiM CSV telemetry rows"));

    // What one part produces. Each part owns its Rows, so parts share no output while they are
    // read.
    struct Rows {
        ImportSampleColumns samples;
        ImportExtraChannelCollector collector;
        ImportClockSteps clock;
    };
    // A callable taking the policy, so that joinClockStepsOrReadOnce below can read the rows again
    // under another one.
    const auto readRows = [&](const ImportRowParts &policy) {
        return readRowParts(lines, row, policy, Rows{{}, collector, {}}, [&](Rows &part, ImportLines &own) {
            part.samples.reserve(own.size());
            part.collector.reserve(own.size());
            forEachTimedCsvRow(own, dialect, timeCol, *t0, part.clock, [&](const QStringList &cells, qint64 elapsed) {
                ParsedImportSample s;
                s.elapsedMs = elapsed;
                // Extra channel times are clamped to 0 when a row's time lies before t0, while the
                // sample keeps its negative value for finalizeSamples.
                if (part.collector.hasCandidates())
                    part.collector.addRow(std::max<qint64>(s.elapsedMs, 0), cells);
                s.latitude = cellDouble(cells, latCol);
                s.longitude = cellDouble(cells, lonCol);
                // Samples hold km/h: 10 m/s becomes 36. A missing or other unit is taken as km/h
                // already.
                if (const auto speed = cellDouble(cells, speedCol)) {
                    s.speedKph = speedUnit == QLatin1String("mph") ? *speed * kKphPerMph
                        : speedUnit == QLatin1String("m/s")        ? *speed * 3.6
                                                                   : *speed;
                }
                if (const auto altitude = cellDouble(cells, altitudeCol))
                    s.altitudeMetres = altitudeUnit == QLatin1String("ft") ? *altitude * kMetresPerFoot : *altitude;
                if (const auto heading = cellDouble(cells, headingCol))
                    s.headingDegrees = normalizeHeading(*heading);
                // Samples hold metres: 850 mm becomes 0.85. A missing or other unit is taken as
                // metres.
                if (const auto accuracy = cellDouble(cells, accuracyCol)) {
                    s.horizontalAccuracyMetres = accuracyUnit == QLatin1String("mm") ? *accuracy / 1000
                        : accuracyUnit == QLatin1String("ft")                        ? *accuracy * kMetresPerFoot
                                                                                     : *accuracy;
                }
                s.satelliteCount = roundedCell(cells, satellitesCol);
                // Both accelerations are read as multiples of g and stored in m/s², so 0.5 becomes
                // about 4.9.
                if (const auto x = cellDouble(cells, longitudinalCol))
                    s.accelerationX = *x * kStandardGravity;
                if (const auto y = cellDouble(cells, lateralCol))
                    s.accelerationY = *y * kStandardGravity;
                readEngineCells(cells, engine, s);
                part.samples.append(s);
            });
        });
    };
    auto parts = readRows(m_rowParts);
    QList<ImportWarning> clockWarnings;
    joinClockStepsOrReadOnce(parts, readRows, clockWarnings);
    // Not before this point: readRows refers to lines and may run again inside the call above.
    // Dropping the text now keeps it from sharing memory with the joined samples below.
    lines = ImportLines();
    file.release();

    ParsedImportSession session;
    session.sourceApp = ImportSourceApp::aim;
    session.warnings.append(clockWarnings);
    std::vector<ImportSampleColumns> samples;
    std::vector<ImportExtraChannelCollector> collectors;
    for (auto &part : parts) {
        samples.push_back(std::move(part.samples));
        collectors.push_back(std::move(part.collector));
    }
    parts.clear();
    // The joined result is taken from the first collector, on which build is called below.
    ImportExtraChannelCollector::join(collectors);
    session.samples = finalizeSamples(ImportSampleColumns::joined(samples), &session.warnings);

    const QList<double> duration = metaDoubles(meta, QStringLiteral("Duration"));
    // Session length in seconds, from the metadata or else from the last sample, which is why the
    // samples are finalized first.
    const double length = duration.isEmpty() ? double(session.samples.last().elapsedMs) / 1000.0 : duration.first();
    for (double marker : metaDoubles(meta, QStringLiteral("Beacon Markers"))) {
        // A marker in the last half second or later marks the end of the recording, not a lap:
        // with a length of 600, 599.8 is dropped and 599.4 kept. The 1e12 bound keeps the
        // milliseconds within the range of qint64. With t0 at 10, marker 95.25 gives 85250.
        if (marker < length - 0.5 && std::abs(marker - *t0) < 1e12)
            session.lapBoundariesMs.append(std::llround((marker - *t0) * 1000.0));
    }

    session.metadata.title = metaText(meta, QStringLiteral("Session"));
    session.metadata.trackName = session.metadata.title;
    session.metadata.driverName = metaText(meta, QStringLiteral("Racer"));
    session.metadata.vehicleName = metaText(meta, QStringLiteral("Vehicle"));
    session.metadata.startedAt =
        parseDateTime(metaText(meta, QStringLiteral("Date")), metaText(meta, QStringLiteral("Time")));
    session.metadata.sourceFiles = QStringList{file.name};
    // build can add warnings of its own, so it needs the session's list rather than a copy.
    session.extraChannels = collectors.front().build(session.warnings);
    // Only the engine columns get source labels; GPS columns are not listed.
    session.channelSourceLabels = matchedColumnNames(*header, engineColumnRoles(engine));
    return session;
}

} // namespace quintrel

/*
 * Reads a CSV log with time, latitude and longitude columns into an import session. Detection only
 * scores the text; parsing finds the header, takes the entries above it as metadata, gives each
 * known column a role and then looks below it for rows that name sources and units. Data rows are
 * read in parts, each filling its own samples, laps, rates and extra channels, which are then
 * joined in order. The order of column lookups matters, because a column once taken is out of
 * reach for later ones. Row reading must be finished, repeats included, before the file's text is
 * released.
 */
#include "quintrel_core/features/session_import/domain/parsers/race_chrono_v3_parser.h"

#include "quintrel_core/features/session_import/domain/column_resolver.h"
#include "quintrel_core/features/session_import/domain/import_csv.h"
#include "quintrel_core/features/session_import/domain/import_extra_channel_collector.h"
#include "quintrel_core/features/session_import/domain/import_sample_columns.h"
#include "quintrel_core/features/session_import/domain/import_source_file.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"
#include "quintrel_core/features/session_import/domain/sample_finalization.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {


// The header's own columns, taken first: time, latitude and longitude, three columns apart. A
// line whose one cell names them all (its cells are apart by another separator) is no header.
struct HeaderColumns {
    std::optional<int> time;
    std::optional<int> latitude;
    std::optional<int> longitude;
    bool found() const { return time && latitude && longitude; }
};

// Used both to recognise the header and to assign its columns, so a line that passes the test
// yields the same three columns when it is parsed. A name containing "timestamp" goes before one
// that is exactly "time"; a column such as "lap time" matches neither.
HeaderColumns takeHeaderColumns(ColumnResolver &c)
{
    HeaderColumns h;
    h.time = c.take(firstColumn({c.contains({"timestamp"}), c.exact({"time"})}));
    h.latitude = c.take(c.contains({"latitude"}));
    h.longitude = c.take(c.contains({"longitude"}));
    return h;
}

// Works on a resolver of its own, since taking columns changes it; the resolver that is kept for
// the parse starts with nothing taken.
bool isHeaderRow(const QStringList &cells)
{
    ColumnResolver c(cells);
    return takeHeaderColumns(c).found();
}

// One cell is enough: "calc", or digits and a colon at its start, as in "100: gps". A clock
// reading such as "12:30" has that form too, so the caller asks only about rows whose time cell is
// not a number.
bool looksLikeSourceRow(const QStringList &cells)
{
    static const QRegularExpression deviceGroup(QStringLiteral("^\\d+\\s*:"));
    for (const QString &cell : cells) {
        const QString lower = cell.trimmed().toLower();
        if (lower == QLatin1String("calc") || deviceGroup.match(lower).hasMatch())
            return true;
    }
    return false;
}

} // namespace

// Takes the list by value because it sorts it; the caller's order stays as it was. An empty list
// has no median. With an even count the two middle values are averaged: 4, 1, 3, 2 sorts to 1, 2,
// 3, 4 and gives 2.5.
std::optional<double> RaceChronoV3Parser::median(QList<double> values)
{
    if (values.isEmpty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    if (n % 2 == 1)
        return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Tries ISO forms first and a day-first date last, and returns UTC in each case. ISO text without
// an offset is read as local time and converted, while the day-first form is built as UTC
// directly. Missing, blank or unreadable text gives nullopt rather than an error, so a session can
// do without a start time.
std::optional<QDateTime> RaceChronoV3Parser::parseCreated(const std::optional<QString> &text)
{
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    const QString trimmed = text->trimmed();
    QString spaced = trimmed;
    // Only the first space becomes a "T": "2024-05-01 10:20:30" turns into "2024-05-01T10:20:30".
    // The text as written is still tried before this one.
    if (const qsizetype space = spaced.indexOf(QLatin1Char(' ')); space >= 0)
        spaced[space] = QLatin1Char('T');
    for (const QString &candidate : {trimmed, spaced}) {
        QDateTime parsed = QDateTime::fromString(candidate, Qt::ISODateWithMs);
        if (!parsed.isValid()) {
            // When just the date can be read, the day counts from local midnight, so its UTC date
            // may be the day before.
            const QDate date = QDate::fromString(candidate, Qt::ISODate);
            if (date.isValid())
                parsed = QDateTime(date, QTime(0, 0), Qt::LocalTime);
        }
        if (parsed.isValid())
            return parsed.toUTC();
    }
    // Not anchored, so the date may stand inside longer text. The day comes first: 03/04/2024 is
    // the third of April.
    static const QRegularExpression dmy(QStringLiteral("(\\d{2})/(\\d{2})/(\\d{4})(?:\\s+(\\d{1,2}):(\\d{2}))?"));
    const auto match = dmy.match(trimmed);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(3).toInt(), match.captured(2).toInt(), match.captured(1).toInt());
    // Without a time of day noon is used. Noon UTC falls on the same calendar day for local
    // offsets from -12 hours to just under +12, which midnight would not.
    const QTime time = match.captured(4).isEmpty() ? QTime(12, 0)
                                                   : QTime(match.captured(4).toInt(), match.captured(5).toInt());
    // The pattern checks digits only; 31/02/2024 or 25:10 match it and are turned away here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

QString RaceChronoV3Parser::normalizeUnit(const QString &unit)
{
    return unit == QLatin1String(".C") ? QStringLiteral("°C") : unit;
}

// The name counts wherever it stands in the text, in any letter case, and scores above a match on
// column names alone. Exactly one file is accepted, since the parse reads only the first.
ParserDetection RaceChronoV3Parser::detect(const QList<ImportSourceFile> &files) const
{
    if (files.size() != 1)
        return ParserDetection::none();
    const QString &text = files.first().text;
    if (text.contains(QLatin1String("racechrono"), Qt::CaseInsensitive))
        return {0.95, QStringLiteral("RaceChrono banner")};
    QStringList cells;
    for (QStringView line : splitLines(text, 8192)) {
        // Stricter than the header test of the parse: a header of just "time", "latitude" and
        // "longitude" can be parsed but is not claimed here. The two shapes need a resolver each,
        // because the columns taken while trying the first would be missing for the second.
        const auto shape = [](const QStringList &cells) {
            ColumnResolver c(cells);
            const bool plain = c.take(c.exact({"timestamp"})) && c.take(c.exact({"lap_number"}))
                && c.take(c.exact({"latitude"}));
            ColumnResolver u(cells);
            const bool units = u.take(u.contains({"timestamp", "(s)"})) && u.take(u.contains({"latitude", "(deg)"}))
                && u.take(u.contains({"longitude", "(deg)"}));
            return plain || units;
        };
        if (findCsvHeader(line, cells, shape))
            return {0.85, QStringLiteral("RaceChrono column shape")};
    }
    return ParserDetection::none();
}

// The copied list shares its data until parseHandedOver takes a mutable reference to the first
// file, which detaches it. The release of the text therefore acts on the copy's entry, not on the
// caller's const list.
ParsedImportSession RaceChronoV3Parser::parse(const QList<ImportSourceFile> &files) const
{
    QList<ImportSourceFile> shared = files;
    return parseHandedOver(shared);
}

// Gives up the first file's text once its rows are read; its name is still used after that. Throws
// ImportParseException when there is no file, no header with all three columns, or no row with a
// numeric time.
ParsedImportSession RaceChronoV3Parser::parseHandedOver(QList<ImportSourceFile> &files) const
{
    if (files.isEmpty())
        throw ImportParseException(QStringLiteral("RaceChrono: no file provided"));
    ImportSourceFile &file = files.first();
    ImportLines lines(file);

    std::optional<QString> firstNonBlank;
    std::optional<ColumnResolver> header;
    CsvDialect dialect;
    QStringList cells;
    qsizetype row = 0;
    for (; row < lines.size(); ++row) {
        const QStringView raw = lines[row];
        if (raw.trimmed().isEmpty())
            continue;
        // Kept for the banner test further down. In a file without a preamble this is the header
        // line itself.
        if (!firstNonBlank)
            firstNonBlank = raw.trimmed().toString();
        if (const auto found = findCsvHeader(raw, cells, isHeaderRow)) {
            dialect = *found;
            header.emplace(cells);
            break;
        }
    }
    if (!header)
        throw ImportParseException(file.name + QStringLiteral(": no RaceChrono GPS header found"));
    ColumnResolver &c = *header;

    // The preamble's entries, read once the header told how cells are apart.
    QHash<QString, QString> metadata;
    // An entry needs a key and a value in the cell right after it. Further filled cells are joined
    // to it with blanks: "Session title,Track day,,Run 2" stores "Track day Run 2" under "session
    // title". Keys are stored in lower case, as the lookups at the end expect.
    for (qsizetype k = 0; k < row; ++k) {
        const QStringView line = dialect.trimmed(lines[k]);
        if (line.isEmpty())
            continue;
        splitCsvRow(line, cells, dialect);
        if (cells.size() >= 2 && !cells[0].trimmed().isEmpty() && !cells[1].trimmed().isEmpty()) {
            const QString key = cells[0].trimmed().toLower();
            QStringList values;
            for (qsizetype i = 1; i < cells.size(); ++i) {
                if (!cells[i].trimmed().isEmpty())
                    values.append(cells[i].trimmed());
            }
            // The first entry of a key wins; a later one with the same key is ignored.
            if (!metadata.contains(key))
                metadata.insert(key, values.join(QLatin1Char(' ')));
        }
    }
    // From here on, row is the line after the header, where the descriptor scan, the line count,
    // the search for the first time and the part reading all begin.
    ++row;

    const HeaderColumns headerColumns = takeHeaderColumns(c);
    const auto timeCol = headerColumns.time;
    const auto latCol = headerColumns.latitude;
    const auto lonCol = headerColumns.longitude;
    const auto lapCol = c.take(firstColumn({c.exact({"lap_number"}), c.contains({"lap", "#"}), c.exact({"lap"})}));
    // A file may hold several speed columns in different units. Each is kept apart, because the
    // row reader falls back from one to the next cell by cell. The bare "speed" has no unit in its
    // name and gets its factor from the unit row.
    const auto kphCol = c.take(firstColumn({c.contains({"speed", "kph"}), c.contains({"speed", "km/h"})}));
    const auto mpsCol = c.take(c.contains({"speed", "m/s"}));
    const auto mphCol = c.take(c.contains({"speed", "mph"}));
    const auto bareSpeedCol = c.take(c.exact({"speed"}));
    const auto altitudeCol = c.take(c.contains({"altitude"}));
    const auto bearingCol = c.take(firstColumn({c.contains({"bearing"}), c.contains({"heading"})}));
    const auto longitudinalCol =
        c.take(firstColumn({c.exact({"longitudinal_acc"}), c.contains({"longitudinal", "acceleration"})}));
    const auto lateralCol = c.take(firstColumn({c.exact({"lateral_acc"}), c.contains({"lateral", "acceleration"})}));
    const auto accuracyCol = c.take(firstColumn({c.exact({"accuracy"}), c.contains({"accuracy"})}));
    const auto satellitesCol = c.take(c.contains({"satellite"}));
    const auto rpmCol = c.take(firstColumn({c.exact({"rpm"}), c.contains({"rpm"})}));
    const auto throttleCol =
        c.take(firstColumn({c.exact({"throttle_pos", "throttle", "throttle (%)"}), c.contains({"throttle"})}));
    const auto acceleratorCol = c.take(firstColumn({c.exact({"accelerator_pos"}), c.contains({"accelerator"})}));
    const auto brakeCol =
        c.take(firstColumn({c.exact({"brake_pos"}), c.contains({"brake", "pos"}), c.contains({"brake", "%"})}));
    const auto gearCol = c.take(c.exact({"gear"}));
    const auto coolantCol = c.take(firstColumn({c.exact({"coolant_temp", "coolant"}), c.contains({"coolant"})}));
    const auto engineLoadCol = c.take(firstColumn({c.exact({"engine_load"}), c.contains({"engine", "load"})}));
    const EngineColumns engine{.rpm = rpmCol,
                               .throttlePlate = throttleCol,
                               .acceleratorPedal = acceleratorCol,
                               .brake = brakeCol,
                               .engineLoad = engineLoadCol,
                               .gear = gearCol,
                               .coolant = coolantCol};

    // Descriptor rows up to the first data row.
    std::optional<QStringList> sourceRow;
    std::optional<QStringList> unitRow;
    // Stops at the first row with a numeric time, so a file without descriptor rows leaves both
    // unset. The start row is not moved past the rows found here; the search for the first time
    // passes over them because their time cell is no number.
    for (qsizetype k = row; k < lines.size(); ++k) {
        const QStringView line = dialect.trimmed(lines[k]);
        if (line.isEmpty())
            continue;
        const QStringList cells = splitCsvRow(line, dialect);
        if (cellDouble(cells, timeCol))
            break;
        // The source test goes first: a source row may also have text in its time cell and would
        // otherwise be taken for the units.
        if (!sourceRow && looksLikeSourceRow(cells))
            sourceRow = cells;
        else if (!unitRow && cellString(cells, timeCol))
            unitRow = cells;
    }

    std::optional<int> rateCol;
    if (!sourceRow) {
        rateCol = c.take(firstColumn({c.exact({"device_update_rate"}), c.contains({"device_update_rate"})}));
    } else {
        // Several devices may each have an update rate column. With a source row only one whose
        // source mentions "gps" is taken; if none does, the session gets no rate rather than
        // another device's.
        for (int i = 0; i < c.normalized().size() && i < sourceRow->size(); ++i) {
            if (!c.isTaken(i) && c.normalized()[i].contains(QLatin1String("device_update_rate"))
                && (*sourceRow)[i].toLower().contains(QLatin1String("gps"))) {
                rateCol = c.take(i);
                break;
            }
        }
    }
    QString bareSpeedUnit;
    if (unitRow && bareSpeedCol && *bareSpeedCol < unitRow->size())
        bareSpeedUnit = (*unitRow)[*bareSpeedCol].trimmed().toLower();
    // Factor to km/h. Without a unit, or with one not listed here, the value is taken as m/s: a
    // cell of 10 becomes 36, but stays 10 under "km/h".
    const double bareFactor = (bareSpeedUnit == QLatin1String("km/h") || bareSpeedUnit == QLatin1String("kph"))
        ? 1.0
        : bareSpeedUnit == QLatin1String("mph") ? kKphPerMph
                                                : 3.6;

    // Columns that already have a role must not turn up again as extra channels. This has to
    // follow the choice of the rate column, which is among them.
    QSet<int> claimed;
    for (const auto &col : {timeCol, lapCol, latCol, lonCol, kphCol, mpsCol, mphCol, bareSpeedCol, altitudeCol,
                            bearingCol, longitudinalCol, lateralCol, accuracyCol, satellitesCol, rateCol, rpmCol,
                            throttleCol, acceleratorCol, brakeCol, gearCol, coolantCol, engineLoadCol}) {
        if (col)
            claimed.insert(*col);
    }
    // Captured by value below, since the collector is copied into every part and its callbacks
    // must not depend on variables of this function.
    const std::optional<QStringList> units = unitRow;
    const std::optional<QStringList> sources = sourceRow;
    ImportExtraChannelCollector collector(
        c.header(), claimed,
        [sources](int column, const QString &lowerHeader) {
            // True only for a column whose source is named and is neither "calc" nor a GPS: "200:
            // obd" passes, "100: gps" does not. Without a source row nothing passes.
            if (!sources || column >= sources->size() || lowerHeader.contains(QLatin1String("device_update_rate")))
                return false;
            const QString source = (*sources)[column].trimmed().toLower();
            return !source.isEmpty() && source != QLatin1String("calc") && !source.contains(QLatin1String("gps"));
        },
        [units](int column) -> std::optional<QString> {
            if (!units || column >= units->size())
                return QString();
            return normalizeUnit((*units)[column].trimmed());
        });

    static const QRegularExpression banner(QStringLiteral("^\\s*This file is created using (RaceChrono|Quintrel)\\b"),
                                           QRegularExpression::CaseInsensitiveOption);
    // Decides the sign of the lateral acceleration and the last argument of the axis calibration.
    // The banner counts only at the start of the first line with text; a preamble entry for the
    // device does as well.
    const bool branded = banner.match(firstNonBlank.value_or(QString())).hasMatch()
        || metadata.value(QStringLiteral("device")).toLower().contains(QLatin1String("racechrono"));

    // Blank and descriptor lines are counted too, so this is an upper bound on the samples. The
    // check comes before storage is reserved for rows, and the alternative speed columns count
    // once because they fill a single field.
    const qsizetype dataLines = lines.size() - row;
    refuseWhenSessionCannotFit(
        file.name, lines.contentSize(), dataLines,
        presentColumns({firstColumn({kphCol, mpsCol, mphCol, bareSpeedCol}), latCol, lonCol, altitudeCol, bearingCol,
                        longitudinalCol, lateralCol, accuracyCol, satellitesCol, rpmCol, throttleCol, acceleratorCol,
                        brakeCol, gearCol, coolantCol, engineLoadCol}),
        collector.candidateCount());

    // The first row's time, which every row's elapsed time counts from.
    std::optional<double> t0;
    // Found once for the whole file and shared by all parts. If each part took its own first row,
    // elapsed time would start again at zero in each.
    for (qsizetype k = row; k < lines.size() && !t0; ++k) {
        const QStringView line = dialect.trimmed(lines[k]);
        if (line.isEmpty())
            continue;
        splitCsvRow(line, cells, dialect);
        t0 = cellDouble(cells, timeCol);
    }
    cells = QStringList(); // a wide row's cells, which the parts read again for themselves
    if (!t0)
        throw ImportParseException(file.name + QStringLiteral(": no telemetry rows"));

    // What one part gathers. Parts share none of it while reading and are merged member by member
    // afterwards; the collector starts as a copy of the prepared one.
    struct Rows {
        ImportSampleColumns samples;
        LapColumnCrossings laps;
        MedianCounter rates;
        ImportExtraChannelCollector collector;
        ImportClockSteps clock;
    };
    // May be called again with another policy, so it writes only to the part it is given and
    // leaves the shared variables alone.
    const auto readRows = [&](const ImportRowParts &policy) {
        return readRowParts(lines, row, policy, Rows{{}, {}, {}, collector, {}}, [&](Rows &part, ImportLines &own) {
            part.samples.reserve(own.size());
            part.collector.reserve(own.size());
            forEachTimedCsvRow(own, dialect, timeCol, *t0, part.clock, [&](const QStringList &cells, qint64 elapsed) {
                ParsedImportSample s;
                s.elapsedMs = elapsed;
                // The first speed column with a readable cell wins, row by row; an empty km/h cell
                // lets the m/s cell of the same row step in.
                if (const auto kph = cellDouble(cells, kphCol))
                    s.speedKph = kph;
                else if (const auto mps = cellDouble(cells, mpsCol))
                    s.speedKph = *mps * 3.6;
                else if (const auto mph = cellDouble(cells, mphCol))
                    s.speedKph = *mph * kKphPerMph;
                else if (const auto bare = cellDouble(cells, bareSpeedCol))
                    s.speedKph = *bare * bareFactor;
                // Zero and negative rates are left out, so they cannot pull the median down.
                if (const auto rate = cellDouble(cells, rateCol); rate && *rate > 0)
                    part.rates.add(*rate);
                part.laps.add(elapsed, roundedCell(cells, lapCol));
                // Extra channels get no time below zero, while the sample keeps its own elapsed
                // time even if negative.
                if (part.collector.hasCandidates())
                    part.collector.addRow(std::max<qint64>(elapsed, 0), cells);
                s.latitude = cellDouble(cells, latCol);
                s.longitude = cellDouble(cells, lonCol);
                s.altitudeMetres = cellDouble(cells, altitudeCol);
                if (const auto heading = cellDouble(cells, bearingCol))
                    s.headingDegrees = normalizeHeading(*heading);
                if (const auto x = cellDouble(cells, longitudinalCol))
                    s.accelerationX = *x * kStandardGravity;
                if (const auto y = cellDouble(cells, lateralCol)) {
                    const double v = *y * kStandardGravity;
                    // Branded files have the opposite lateral sign to the one stored: 0.5 g
                    // becomes about -4.9 m/s². Zero is handled apart, as negating it would give
                    // -0.0.
                    s.accelerationY = branded ? (v == 0.0 ? 0.0 : -v) : v;
                }
                s.horizontalAccuracyMetres = cellDouble(cells, accuracyCol);
                s.satelliteCount = roundedCell(cells, satellitesCol);
                readEngineCells(cells, engine, s);
                part.samples.append(s);
            });
        });
    };
    auto parts = readRows(m_rowParts);
    QList<ImportWarning> clockWarnings;
    // May read the rows a second time, so the lines and the file's text must last until it
    // returns. Only then are the lines dropped, and after them the text they were made from.
    joinClockStepsOrReadOnce(parts, readRows, clockWarnings);
    lines = ImportLines();
    file.release();

    ParsedImportSession session;
    session.sourceApp = ImportSourceApp::raceChrono;
    session.warnings.append(clockWarnings);
    LapColumnCrossings laps;
    MedianCounter rates;
    std::vector<ImportSampleColumns> samples;
    std::vector<ImportExtraChannelCollector> collectors;
    // Goes through the parts in their order, which samples and lap crossings depend on. Samples
    // and collectors are moved out, so the parts hold nothing useful afterwards and are cleared
    // before the joined data is built.
    for (auto &part : parts) {
        laps.append(part.laps);
        rates.add(part.rates);
        samples.push_back(std::move(part.samples));
        collectors.push_back(std::move(part.collector));
    }
    parts.clear();
    ImportExtraChannelCollector::join(collectors);
    session.samples = finalizeSamples(ImportSampleColumns::joined(samples), &session.warnings);
    session.samples = calibrateImportedAccelAxes(std::move(session.samples), session.warnings, false, branded ? 0.7 : 0.35);
    session.lapBoundariesMs = laps.boundaries();

    // Keys are tried in the order given, so "session title" beats "session" wherever the two stand
    // in the preamble.
    auto meta = [&](std::initializer_list<const char *> keys) -> std::optional<QString> {
        for (const char *key : keys) {
            const auto it = metadata.constFind(QLatin1String(key));
            if (it != metadata.constEnd())
                return it.value();
        }
        return std::nullopt;
    };
    // A first time in this range is read as Unix seconds: 1700000000 gives the start directly. An
    // elapsed time such as 12.5, or a value in milliseconds such as 1700000000000, falls outside
    // and leaves the start to the "created" entry.
    if (*t0 > 1'000'000'000 && *t0 < 1e12)
        session.metadata.startedAt = QDateTime::fromMSecsSinceEpoch(std::llround(*t0 * 1000.0), Qt::UTC);
    else
        session.metadata.startedAt = parseCreated(meta({"created"}));
    session.metadata.title = meta({"session title", "session"});
    session.metadata.trackName = meta({"track name", "track"});
    session.metadata.driverName = meta({"driver name", "driver"});
    session.metadata.vehicleName = meta({"vehicle", "car"});
    session.metadata.sourceFiles = QStringList{file.name};
    session.metadata.deviceUpdateRateHz = rates.median();
    session.extraChannels = collectors.front().build(session.warnings);
    session.channelSourceLabels = matchedColumnNames(c.header(), engineColumnRoles(engine));
    return session;
}

} // namespace quintrel

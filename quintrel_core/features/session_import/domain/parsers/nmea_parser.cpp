/*
 * Reads a text of NMEA sentences into timed position samples. The text is cut into parts at lines
 * where a new fix starts, and the parts are parsed in parallel, each gathering sentences of one
 * time of day into fixes. The times of all fixes are then walked once in file order to add the
 * days passed, which needs every part finished. Last, each part turns its positioned fixes into
 * samples, which are joined in part order and finalized.
 */
#include "quintrel_core/features/session_import/domain/parsers/nmea_parser.h"

#include "quintrel_core/features/session_import/domain/import_clock.h"
#include "quintrel_core/features/session_import/domain/import_csv.h"
#include "quintrel_core/features/session_import/domain/import_source_file.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"
#include "quintrel_core/features/session_import/domain/sample_finalization.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace quintrel {

namespace {

// Views into the text of the line it was cut from, so it must not outlive that text.
struct Sentence {
    QStringView type;
    QList<QStringView> fields; // field 0 is the address
    bool hasChecksum = false;
};

struct NmeaFix {
    qint64 timeOfDayMs = 0;
    std::optional<QDate> date;
    CompactOptional<double> latitude, longitude, speedKph, headingDegrees, altitudeMetres, hdop;
    CompactOptional<int> satelliteCount, fixStatus;
    CompactOptional<bool> differential;

    // Takes latitude and longitude together or not at all, so a position never mixes two
    // sentences. The first complete pair stays; an incomplete one leaves room for a later sentence
    // of the same fix.
    void setPosition(std::optional<double> lat, std::optional<double> lon)
    {
        if (lat && lon && !latitude && !longitude) {
            latitude = lat;
            longitude = lon;
        }
    }
};

constexpr qint64 kDayMs = 86'400'000;

// The fixes either side of the step from i - 1 to i run forward in short steps; `times` are
// the fixes' times of day.
bool runsOnAround(const std::vector<qint64> &times, std::size_t i)
{
    constexpr qint64 kCloseMs = 3'600'000;
    auto runsOn = [&](std::size_t from) {
        const qint64 step = times[from + 1] - times[from];
        return step > 0 && step <= kCloseMs;
    };
    // At either end of the list the missing neighbour step counts as running on, so a midnight
    // right after the first fix or right before the last is still seen.
    return (i < 2 || runsOn(i - 2)) && (i + 1 >= times.size() || runsOn(i));
}

// The clock passed midnight between fixes i - 1 and i: it went back by more than half a day, and
// the fixes on either side run forward in short steps. A clock jumping between the ends of the
// day (a receiver with a bad time) has neighbours a day apart and passes no day.
bool rollsOverAt(const std::vector<qint64> &times, std::size_t i)
{
    // For 86,399,000, 0, 1,000 the clock drops by 86,399,000, more than 43,200,000, and then runs
    // on by 1,000, so a day has passed at the second fix.
    return times[i - 1] - times[i] > kDayMs / 2 && runsOnAround(times, i);
}

// The same backwards: the clock went on by more than half a day, from just after a midnight to
// just before it. A clock that repeats the seconds around midnight passes it both ways.
bool rollsBackAt(const std::vector<qint64> &times, std::size_t i)
{
    return times[i] - times[i - 1] > kDayMs / 2 && runsOnAround(times, i);
}

// The fixes' times of day with the days passed before each added.
std::vector<qint64> withDayOffsets(const std::vector<qint64> &times)
{
    // After the first roll-over, another into a new day also needs a day's fixes at one a minute.
    constexpr qint64 kFixesPerDayAtTheSlowestRate = 24 * 60;
    std::vector<qint64> elapsed(times.size());
    qint64 dayOffset = 0;
    bool rolledOver = false;
    qint64 fixesSinceRollover = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (i > 0) {
            // The count of fixes since the last roll-over keeps a clock that flips around midnight
            // from adding a day at each flip: once one is counted, the next needs 1,440 fixes in
            // between.
            if (rollsOverAt(times, i) && (!rolledOver || fixesSinceRollover >= kFixesPerDayAtTheSlowestRate)) {
                dayOffset += kDayMs;
                rolledOver = true;
                // The increment below also runs for this fix, so the fix that rolls over is the
                // first of its day.
                fixesSinceRollover = 0;
            } else if (dayOffset > 0 && rollsBackAt(times, i)) {
                // Back in a day already counted: passing its midnight again counts no new day.
                dayOffset -= kDayMs;
                // Filling the count lets the next forward midnight add the day just taken off.
                // Left low, it would be refused and the later fixes would lie a day early.
                fixesSinceRollover = kFixesPerDayAtTheSlowestRate;
            }
            ++fixesSinceRollover;
        }
        // 86,399,000, 0, 1,000 become 86,399,000, 86,400,000, 86,401,000.
        elapsed[i] = dayOffset + times[i];
    }
    return elapsed;
}

// Keeps the first value found for a fix, so the order of its sentences decides between two
// sources. An empty value changes nothing and leaves the slot open.
template <typename Slot, typename Value>
void setOnce(Slot &slot, const Value &value)
{
    if (!slot && value)
        slot = value;
}

QStringView field(const Sentence &s, int i)
{
    // A field past the end reads as empty, so shorter sentences need no length checks in the apply
    // functions. Indexes count the address as 0, which puts the time of a timed sentence at 1.
    return i < s.fields.size() ? s.fields[i].trimmed() : QStringView();
}

std::optional<double> number(const Sentence &s, int i)
{
    return parseImportNumber(field(s, i));
}

std::optional<int> integer(const Sentence &s, int i)
{
    const QStringView f = field(s, i);
    if (f.isEmpty())
        return std::nullopt;
    bool ok = false;
    // Read as decimal, so "08" gives 8; text such as "4.0" is no integer and gives nothing.
    const int v = f.toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The sentences of one line, in the first `count` entries of a list kept across lines, so that
// each line reuses the fields' storage.
struct LineSentences {
    QList<Sentence> entries;
    qsizetype count = 0;

    // Entries past `count` are leftovers of earlier lines. The span holds until the next
    // sentencesIn call on this list, which overwrites the entries and may move them.
    std::span<const Sentence> read() const { return {entries.constData(), static_cast<std::size_t>(count)}; }
};

// Cuts at every comma, empty fields kept, as QStringView::split does.
void splitFields(QStringView body, QList<QStringView> &fields)
{
    fields.clear();
    qsizetype start = 0;
    for (qsizetype comma = body.indexOf(u','); comma >= 0; comma = body.indexOf(u',', start)) {
        fields.append(body.sliced(start, comma - start));
        start = comma + 1;
    }
    // The rest after the last comma is appended even when empty, so there is at least one field,
    // which the fields.first() call in sentencesIn relies on.
    fields.append(body.sliced(start));
}

// The sentences of one line; a checksum, when present, must match.
void sentencesIn(QStringView line, bool requireChecksum, LineSentences &out)
{
    out.count = 0;
    qsizetype dollar = line.indexOf(u'$');
    if (dollar < 0)
        return;
    // One line may hold several sentences; each runs from its dollar sign to the next, and text
    // before the first is skipped.
    while (dollar >= 0) {
        const qsizetype next = line.indexOf(u'$', dollar + 1);
        QStringView piece = (next < 0 ? line.sliced(dollar + 1) : line.sliced(dollar + 1, next - dollar - 1)).trimmed();
        // Moved on before the checks, since each `continue` below must go to the next sentence and
        // not to the same one again.
        dollar = next;
        QStringView body = piece;
        bool hasChecksum = false;
        const qsizetype star = piece.lastIndexOf(u'*');
        if (star >= 0) {
            QStringView checksumText = piece.sliced(star + 1);
            // Padded with spaces to two characters, cut to two; one or two hex digits.
            char16_t c0 = checksumText.size() > 0 ? checksumText[0].unicode() : u' ';
            char16_t c1 = checksumText.size() > 1 ? checksumText[1].unicode() : u' ';
            int value = -1;
            const int h0 = hexDigit(c0);
            const int h1 = hexDigit(c1);
            // "4A" gives 74, and a single digit such as "5" gives 5 whether the blank stands
            // before or after it.
            if (h0 >= 0 && h1 >= 0)
                value = h0 * 16 + h1;
            else if (h0 >= 0 && c1 == u' ')
                value = h0;
            else if (c0 == u' ' && h1 >= 0)
                value = h1;
            // A star without a readable checksum drops the sentence even where checksums are not
            // required.
            if (value < 0)
                continue;
            body = piece.first(star);
            // The checksum is the XOR of the characters between the dollar sign and the star, both
            // left out.
            int sum = 0;
            for (QChar c : body)
                sum ^= c.unicode();
            if (sum != value)
                continue;
            hasChecksum = true;
        } else if (requireChecksum) {
            continue;
        }
        // The list grows only when its slots are used up. `count` moves on only for an accepted
        // address, so the slot of a rejected sentence is filled again by the next one.
        if (out.count == out.entries.size())
            out.entries.emplace_back();
        Sentence &sentence = out.entries[out.count];
        splitFields(body, sentence.fields);
        sentence.hasChecksum = hasChecksum;
        const QStringView address = sentence.fields.first();
        // An address is a two-letter talker and a three-letter type, so GPRMC and GNRMC both
        // become RMC. Those starting with P are proprietary sentences with a layout of their own.
        if (address.size() != 5 || address.startsWith(u'P'))
            continue;
        sentence.type = address.sliced(2);
        ++out.count;
    }
}

// Reads hhmmss with optional decimals: "123519.25" gives 43,200,000 + 2,100,000 + 19,250 =
// 45,319,250. Seconds below 61 are accepted for the leap second, so 23:59:60 gives 86,400,000, a
// full day.
std::optional<qint64> parseTimeOfDayMs(QStringView t)
{
    if (t.size() < 6)
        return std::nullopt;
    bool okH = false, okM = false;
    const int hours = t.sliced(0, 2).toInt(&okH);
    const int minutes = t.sliced(2, 2).toInt(&okM);
    const auto seconds = parseImportNumber(t.sliced(4));
    if (!okH || !okM || !seconds || hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || *seconds < 0
        || *seconds >= 61)
        return std::nullopt;
    return qint64(hours) * 3'600'000 + qint64(minutes) * 60'000 + std::llround(*seconds * 1000.0);
}

std::optional<QDate> validDate(int year, int month, int day)
{
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    // The range check above lets 31 April through; QDate refuses it here.
    const QDate date(year, month, day);
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

std::optional<QDate> parseDdMmYy(QStringView t)
{
    if (t.size() != 6)
        return std::nullopt;
    // toInt alone would accept a sign, so "+10523" could pass for a date without this check.
    for (QChar c : t) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return std::nullopt;
    }
    const int day = t.sliced(0, 2).toInt();
    const int month = t.sliced(2, 2).toInt();
    const int yy = t.sliced(4, 2).toInt();
    // Two-digit years from 80 up belong to the 1900s: 94 is 1994, while 23 is 2023 and 79 is 2079.
    return validDate(yy > 79 ? 1900 + yy : 2000 + yy, month, day);
}

// The value holds degrees times 100 plus minutes: 4807.038 with N is 48 degrees and 7.038 minutes,
// or 48.1173. South and west turn negative, and a missing or unknown hemisphere gives no
// coordinate, as its sign would be open.
std::optional<double> parseCoordinate(QStringView value, QStringView hemisphere, double limit)
{
    const auto v = parseImportNumber(value);
    if (!v || *v < 0)
        return std::nullopt;
    const double degrees = std::trunc(*v / 100.0);
    const double minutes = *v - degrees * 100.0;
    if (minutes >= 60.0)
        return std::nullopt;
    const double coordinate = degrees + minutes / 60.0;
    if (coordinate > limit)
        return std::nullopt;
    if (hemisphere.compare(u"N", Qt::CaseInsensitive) == 0 || hemisphere.compare(u"E", Qt::CaseInsensitive) == 0)
        return coordinate;
    if (hemisphere.compare(u"S", Qt::CaseInsensitive) == 0 || hemisphere.compare(u"W", Qt::CaseInsensitive) == 0)
        return -coordinate;
    return std::nullopt;
}

void applyRmc(const Sentence &s, NmeaFix &fix)
{
    // A void sentence adds nothing, though the fix it opened keeps its time. Field 12 is missing
    // in shorter sentences and then reads as empty, which passes.
    if (field(s, 2) != u"A" || field(s, 12) == u"N")
        return;
    setOnce(fix.date, parseDdMmYy(field(s, 9)));
    fix.setPosition(parseCoordinate(field(s, 3), field(s, 4), 90), parseCoordinate(field(s, 5), field(s, 6), 180));
    if (const auto knots = number(s, 7))
        setOnce(fix.speedKph, std::optional<double>(*knots * kKphPerKnot));
    setOnce(fix.headingDegrees, number(s, 8));
    // Other modes leave the flag empty rather than false, so GGA can still settle it.
    if (field(s, 12) == u"D")
        setOnce(fix.differential, std::optional<bool>(true));
}

void applyGga(const Sentence &s, NmeaFix &fix)
{
    const auto quality = integer(s, 6);
    if (!quality || *quality == 0)
        return;
    fix.setPosition(parseCoordinate(field(s, 2), field(s, 3), 90), parseCoordinate(field(s, 4), field(s, 5), 180));
    // Assigned, not set once, so the quality given here wins over the RMC mode whichever comes
    // first. Quality 1 gives false; 2, 4 and 5 give true.
    fix.differential = *quality == 2 || *quality == 4 || *quality == 5;
    setOnce(fix.satelliteCount, integer(s, 7));
    setOnce(fix.hdop, number(s, 8));
    if (const auto altitude = number(s, 9)) {
        // Units other than F, an empty one included, are taken as metres.
        const bool feet = field(s, 10).compare(u"F", Qt::CaseInsensitive) == 0;
        setOnce(fix.altitudeMetres, std::optional<double>(feet ? *altitude * kMetresPerFoot : *altitude));
    }
}

void applyZda(const Sentence &s, NmeaFix &fix, qint64 &implausibleDates)
{
    const auto day = integer(s, 2);
    const auto month = integer(s, 3);
    const auto year = integer(s, 4);
    if (!day || !month || !year)
        return;
    const auto date = validDate(*year, *month, *day);
    // Only a real calendar date can be counted as implausible; one such as 30 February is empty
    // here and changes nothing.
    if (date && !isPlausibleLogDate(*date)) {
        ++implausibleDates;
        return;
    }
    setOnce(fix.date, date);
}

void applyVtg(const Sentence &s, NmeaFix &fix)
{
    if (field(s, 9) == u"N")
        return;
    setOnce(fix.headingDegrees, number(s, 1));
    // The km/h field is used when readable, and the knots field is converted only in its absence.
    // A speed already set by RMC stays.
    if (const auto kph = number(s, 7))
        setOnce(fix.speedKph, kph);
    else if (const auto knots = number(s, 5))
        setOnce(fix.speedKph, std::optional<double>(*knots * kKphPerKnot));
}

void applyGsa(const Sentence &s, NmeaFix &fix)
{
    const auto mode = integer(s, 2);
    // Only 2D and 3D modes are kept; mode 1, no fix, leaves the status empty.
    if (mode && (*mode == 2 || *mode == 3))
        setOnce(fix.fixStatus, mode);
    // Fields 3 to 14 list satellites and 15 is PDOP, which puts HDOP at 16.
    setOnce(fix.hdop, number(s, 16));
}

} // namespace

ParserDetection NmeaParser::detect(const QList<ImportSourceFile> &files) const
{
    if (files.size() != 1)
        return ParserDetection::none();
    int counted = 0;
    LineSentences sentences;
    for (QStringView line : splitLines(files.first().text)) {
        // Checksums are demanded here, so other text with dollar signs and commas is not taken for
        // NMEA.
        sentencesIn(line, true, sentences);
        for (const auto &s : sentences.read()) {
            if (s.type == u"RMC" || s.type == u"GGA")
                ++counted;
        }
        // Tested after each line, so a long log is settled by its first two position sentences.
        if (counted >= 2)
            return {0.9, QStringLiteral("NMEA sentences")};
    }
    if (counted == 1)
        return {0.35, QStringLiteral("NMEA signature")};
    if (files.first().normalizedName().endsWith(QLatin1String(".nmea")))
        return {0.35, QStringLiteral("NMEA signature")};
    return ParserDetection::none();
}

ParsedImportSession NmeaParser::parse(const QList<ImportSourceFile> &files) const
{
    if (files.isEmpty())
        throw ImportParseException(QStringLiteral("NMEA: no file provided"));
    const ImportSourceFile &file = files.first();

    ImportLines lines(file);
    LineSentences sentences;
    // The file's first sentence decides whether the lines after its own need checksums.
    bool checksumRequired = false;
    qsizetype checkedAfter = lines.contentSize(); // lines starting past here need them if required
    for (qsizetype k = 0; k < lines.size(); ++k) {
        // Checksums are not demanded yet, but a wrong one still rejects its sentence, so a damaged
        // first line does not decide for the file.
        sentencesIn(lines[k], false, sentences);
        if (sentences.count > 0) {
            checksumRequired = sentences.read().front().hasChecksum;
            checkedAfter = lines.startOf(k);
            break;
        }
    }
    // Compares offsets in the whole text, so the answer for a line is the same in whichever part
    // it is read. The deciding line itself is exempt.
    const auto needsChecksum = [&](ImportLines &own, qsizetype k) {
        return checksumRequired && own.startOf(k) > checkedAfter;
    };
    const auto isTimed = [](const Sentence &s) { return s.type == u"RMC" || s.type == u"GGA" || s.type == u"ZDA"; };

    // A fix gathers the sentences of one time of day over several lines. A part starts at the
    // first line whose first sentence starts a new fix: the time there differs from the one
    // before, so no fix runs over the start whatever the lines before hold.
    const qsizetype size = lines.contentSize();
    auto cuts = lines.cutAtLineStarts(0, size, m_rowParts.partsFor(size));
    // A part that finds no change of time keeps `size` as its start, which leaves it empty and its
    // lines to a part before it.
    std::vector<qsizetype> starts(cuts.size(), size);
    runParallelParts(int(cuts.size()), [&](int i) {
        if (i == 0) {
            starts[0] = 0;
            return;
        }
        ImportLines own = lines.slice(cuts[size_t(i)].first, cuts[size_t(i)].second);
        LineSentences found;
        std::optional<qint64> lastTime;
        for (qsizetype k = 0; k < own.size(); ++k) {
            sentencesIn(own[k], needsChecksum(own, k), found);
            bool first = true;
            for (const auto &s : found.read()) {
                const auto time = isTimed(s) ? parseTimeOfDayMs(field(s, 1)) : std::nullopt;
                // Only the first sentence of a line can start a part, since parts are cut at
                // lines. If a cut falls between the RMC and GGA of 12:00:00, the GGA only sets
                // lastTime, and the part starts at the line for 12:00:01.
                if (first && time && lastTime && *time != *lastTime) {
                    starts[size_t(i)] = own.startOf(k);
                    return;
                }
                first = false;
                if (time)
                    lastTime = time;
            }
        }
    });
    // Runs from the end so that no start lies past the next one. With size 9,000, starts of 0,
    // 9,000 and 6,000 become 0, 6,000 and 6,000: the middle part is empty and the first reads up
    // to 6,000.
    for (size_t i = starts.size(); i > 1; --i)
        starts[i - 2] = std::min(starts[i - 2], starts[i - 1]);

    struct Fixes {
        QList<NmeaFix> fixes;
        qint64 implausibleDates = 0;
    };
    std::vector<Fixes> parts(starts.size());
    runParallelParts(int(starts.size()), [&](int i) {
        const qsizetype end = size_t(i) + 1 < starts.size() ? starts[size_t(i) + 1] : size;
        if (starts[size_t(i)] >= end)
            return;
        ImportLines own = lines.slice(starts[size_t(i)], end);
        Fixes &part = parts[size_t(i)];
        std::optional<NmeaFix> current;
        LineSentences sentences;
        for (qsizetype k = 0; k < own.size(); ++k) {
            sentencesIn(own[k], needsChecksum(own, k), sentences);
            for (const auto &s : sentences.read()) {
                if (isTimed(s)) {
                    const auto time = parseTimeOfDayMs(field(s, 1));
                    // Without a time the sentence can't be tied to a fix, so it is skipped and the
                    // current fix stays open.
                    if (!time)
                        continue;
                    // Only neighbouring sentences share a fix; the same time met again after
                    // another one opens a new fix.
                    if (!current || current->timeOfDayMs != *time) {
                        if (current)
                            part.fixes.append(*current);
                        current = NmeaFix{};
                        current->timeOfDayMs = *time;
                    }
                    if (s.type == u"RMC")
                        applyRmc(s, *current);
                    else if (s.type == u"GGA")
                        applyGga(s, *current);
                    else
                        applyZda(s, *current, part.implausibleDates);
                } else if (current && s.type == u"VTG") {
                    // VTG and GSA carry no time and join the fix opened before them; those ahead
                    // of the first timed sentence are dropped.
                    applyVtg(s, *current);
                } else if (current && s.type == u"GSA") {
                    applyGsa(s, *current);
                }
            }
        }
        // The last fix has no later time to close it.
        if (current)
            part.fixes.append(*current);
    });
    // The fixes hold values and no views into the text, so the lines can go before the samples are
    // built.
    lines = ImportLines();

    // The fixes stay in their parts: their times are gathered to count the days passed, and each
    // part makes the samples of its own fixes that have a position.
    std::vector<std::size_t> firstFix(parts.size() + 1, 0);
    std::vector<qsizetype> firstSample(parts.size() + 1, 0);
    qint64 implausibleDates = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        firstFix[i + 1] = firstFix[i] + std::size_t(parts[i].fixes.size());
        // Holds the part's own count first; the next loop sums them up, so parts with 3 and 2
        // positions give 0, 3, 5.
        firstSample[i + 1] = std::count_if(parts[i].fixes.cbegin(), parts[i].fixes.cend(),
                                           [](const NmeaFix &fix) { return fix.latitude && fix.longitude; });
        implausibleDates += parts[i].implausibleDates;
    }
    for (std::size_t i = 0; i < parts.size(); ++i)
        firstSample[i + 1] += firstSample[i];
    // Past this check at least one fix has a position, so `base` is set by the time it is
    // dereferenced below.
    if (firstSample.back() == 0)
        throw ImportParseException(file.name + QStringLiteral(": no NMEA position fixes"));
    // Fixes without a position are included, as midnight may pass while the receiver has none.
    std::vector<qint64> times(firstFix.back());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        for (qsizetype k = 0; k < parts[i].fixes.size(); ++k)
            times[firstFix[i] + std::size_t(k)] = parts[i].fixes[k].timeOfDayMs;
    }
    std::vector<qint64> elapsed = withDayOffsets(times);
    // Steps back of half a day and more are the clock of the day's, told by the days above.
    ImportClockSteps clockSteps(kDayMs / 2);
    // One object places the times one after another in file order, so this loop stays outside the
    // parallel parts.
    for (qint64 &at : elapsed)
        at = clockSteps.place(at);

    // The first fix with a position starts the session; the first of those with a date dates it.
    std::optional<qint64> base;
    std::optional<QDateTime> startedAt;
    for (std::size_t i = 0; i < parts.size() && !startedAt; ++i) {
        for (qsizetype k = 0; k < parts[i].fixes.size(); ++k) {
            const NmeaFix &fix = parts[i].fixes[k];
            if (!fix.latitude || !fix.longitude)
                continue;
            const qint64 at = elapsed[firstFix[i] + std::size_t(k)];
            if (!base)
                base = at;
            if (fix.date) {
                // Goes back from the dated fix to the first positioned one. With `base` 86,399,000
                // and a dated fix at 86,401,000 whose time of day is 1,000, this adds -1,000 to
                // that date's midnight: 23:59:59 the day before.
                startedAt = QDateTime(*fix.date, QTime(0, 0), Qt::UTC).addMSecs(fix.timeOfDayMs + *base - at);
                break;
            }
        }
    }

    ParsedImportSession session;
    session.sourceApp = ImportSourceApp::nmea;
    session.metadata.startedAt = startedAt;
    std::vector<ImportSampleColumns> samples(parts.size());
    runParallelParts(int(parts.size()), [&](int i) {
        const QList<NmeaFix> &fixes = parts[size_t(i)].fixes;
        ImportSampleColumns &out = samples[size_t(i)];
        out.reserve(firstSample[size_t(i) + 1] - firstSample[size_t(i)]);
        for (qsizetype k = 0; k < fixes.size(); ++k) {
            const NmeaFix &fix = fixes[k];
            if (!fix.latitude || !fix.longitude)
                continue;
            ParsedImportSample s;
            s.elapsedMs = elapsed[firstFix[size_t(i)] + std::size_t(k)] - *base;
            s.latitude = fix.latitude;
            s.longitude = fix.longitude;
            s.speedKph = fix.speedKph;
            s.altitudeMetres = fix.altitudeMetres;
            if (fix.headingDegrees)
                s.headingDegrees = normalizeHeading(*fix.headingDegrees);
            s.satelliteCount = fix.satelliteCount;
            s.fixStatus = fix.fixStatus;
            s.hdop = fix.hdop;
            s.differential = fix.differential;
            out.append(s);
        }
        // Frees each part's fixes as soon as its samples exist, so both are not held in full until
        // the end.
        parts[size_t(i)].fixes = {};
    });
    // Puts the recorded clock steps on the samples' zero, the first positioned fix, before the
    // warning is made from them.
    clockSteps.shiftElapsed(-*base);
    clockSteps.appendWarning(session.warnings);
    // `samples` is indexed by part, so joining keeps file order whichever part finished first.
    session.samples = finalizeSamples(ImportSampleColumns::joined(samples), &session.warnings);
    if (implausibleDates > 0)
        session.warnings.append(ImportWarning::counted(ImportWarningKind::mappedValuesOutOfRange, implausibleDates));
    session.metadata.sourceFiles = QStringList{file.name};
    return session;
}

} // namespace quintrel

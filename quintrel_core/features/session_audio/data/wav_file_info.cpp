/*
 * Walks the chunks of a WAV file to find its sample format, where its audio lies and when
 * recording began. readWavFileInfo and parseWavHead each hand a reader to the shared wavWalk,
 * which collects what it needs and lets wavClockFrom choose a clock from the bext and iXML data.
 * The timing functions then turn that clock into a UTC start, trying neighbouring local days when
 * it has no date. Input that cannot be used comes back as nullopt or as empty timing fields.
 */
#include "quintrel_core/features/session_audio/data/wav_file_info.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>

#include <cstdlib>
#include <cstring>

namespace quintrel {

namespace {

using WavReader = std::function<QByteArray(qint64 position, qint64 count)>;

constexpr qint64 kUsPerDay = 86'400'000'000LL;

// These little-endian reads do no size check of their own, so callers first make sure the bytes
// are there. The quint8 cast stops a signed char from spreading its sign bit: bytes 80 BB give
// 0xBB80, or 48000.
quint16 wavU16(const QByteArray &b, int at) { return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8); }
quint32 wavU32(const QByteArray &b, int at) { return quint32(wavU16(b, at)) | quint32(wavU16(b, at + 2)) << 16; }
quint64 wavU64(const QByteArray &b, int at) { return quint64(wavU32(b, at)) | quint64(wavU32(b, at + 4)) << 32; }

struct WavDate {
    int year, month, day;
};

std::optional<WavDate> wavParseDate(QString text)
{
    text.remove(QChar(0));
    static const QRegularExpression rule(QStringLiteral("^\\s*(\\d{4})\\D(\\d{1,2})\\D(\\d{1,2})"));
    const auto m = rule.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    int year = m.captured(1).toInt();
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    // The pattern demands four digits, so a two-digit year gets here only when zero-filled: 0024
    // becomes 2024.
    if (year < 100)
        year += 2000;
    if (year < 1990 || month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    return WavDate {year, month, day};
}

std::optional<qint64> wavParseTimeUs(QString text)
{
    text.remove(QChar(0));
    static const QRegularExpression rule(QStringLiteral("^\\s*(\\d{1,2})\\D(\\d{1,2})\\D(\\d{1,2})"));
    const auto m = rule.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int h = m.captured(1).toInt(), min = m.captured(2).toInt(), s = m.captured(3).toInt();
    if (h > 23 || min > 59 || s > 59)
        return std::nullopt;
    return (qint64(h) * 3600 + min * 60 + s) * 1'000'000;
}

qint64 wavSamplesToUs(quint64 samples, qint64 rate)
{
    // The rate may come from iXML text, so it can be zero or negative. The throw passes through
    // wavWalk to its caller's catch, which gives up the whole file and not just the clock.
    if (rate <= 0)
        throw std::domain_error("zero time-stamp rate");
    // The 128-bit product cannot overflow for any 64-bit count. 172,800,000 samples at 48,000 Hz
    // give 3,600,000,000 us, or 01:00.
    return qint64((__int128(samples) * 1'000'000) / rate);
}

struct WavBext {
    quint64 timeReference = 0;
    std::optional<WavDate> date;
    std::optional<qint64> timeUs;
};

std::optional<WavBext> wavParseBext(const QByteArray &b)
{
    // The fields used end at byte 346: date at 320, time at 330, 64-bit time reference at 338. A
    // shorter body yields nothing, even if its date is complete.
    if (b.size() < 346)
        return std::nullopt;
    return WavBext {wavU64(b, 338), wavParseDate(QString::fromLatin1(b.mid(320, 10))),
                    wavParseTimeUs(QString::fromLatin1(b.mid(330, 8)))};
}

struct WavIxml {
    std::optional<quint64> samplesSinceMidnight;
    std::optional<qint64> rate;
    std::optional<WavDate> date;
};

std::optional<QString> wavIxmlTag(const QString &xml, const QString &tag)
{
    // The tag goes into the pattern unescaped, so it must hold no regex characters. The first
    // match wins; an element with attributes or children does not match.
    const QRegularExpression rule(QStringLiteral("<%1>\\s*([^<]*?)\\s*</%1>").arg(tag),
                                  QRegularExpression::CaseInsensitiveOption);
    const auto m = rule.match(xml);
    return m.hasMatch() ? std::optional<QString>(m.captured(1)) : std::nullopt;
}

std::optional<qint64> wavIxmlInt(const QString &xml, const char *tag)
{
    const auto text = wavIxmlTag(xml, QString::fromLatin1(tag));
    bool ok = false;
    const qint64 v = text ? text->trimmed().toLongLong(&ok) : 0;
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

WavIxml wavParseIxml(const QString &xml)
{
    WavIxml out;
    // The low word decides which pair of tags is used, and a missing high word counts as 0. High 1
    // with low 0 means 4,294,967,296 samples, about 06:12:49 at 192 kHz.
    if (const auto lo = wavIxmlInt(xml, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO"))
        out.samplesSinceMidnight = quint64(wavIxmlInt(xml, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI").value_or(0)) << 32 | quint64(*lo);
    else if (const auto low = wavIxmlInt(xml, "BWF_TIME_REFERENCE_LOW"))
        out.samplesSinceMidnight = quint64(wavIxmlInt(xml, "BWF_TIME_REFERENCE_HIGH").value_or(0)) << 32 | quint64(*low);
    out.rate = wavIxmlInt(xml, "TIMESTAMP_SAMPLE_RATE");
    if (const auto date = wavIxmlTag(xml, QStringLiteral("BWF_ORIGINATION_DATE")))
        out.date = wavParseDate(*date);
    return out;
}

std::optional<WavRecordingClock> wavClockFrom(const std::optional<WavBext> &bext, const std::optional<WavIxml> &ixml,
                                              int sampleRate)
{
    // The bext date has priority and iXML only fills a gap, so date and time may come from
    // different chunks.
    std::optional<WavDate> date = bext ? bext->date : std::nullopt;
    if (!date && ixml)
        date = ixml->date;
    WavRecordingClock clock;
    if (date) {
        clock.year = date->year;
        clock.month = date->month;
        clock.day = date->day;
    }
    // A time reference of 0 counts as unset and falls through to the next source.
    if (bext && bext->timeReference > 0) {
        clock.source = QStringLiteral("bext");
        clock.timeOfDayUs = wavSamplesToUs(bext->timeReference, sampleRate);
        clock.precise = true;
    } else if (ixml && ixml->samplesSinceMidnight.value_or(0) > 0) {
        clock.source = QStringLiteral("ixml");
        // The count runs at the time-stamp rate, which may differ from the audio rate; the latter
        // is only the fallback.
        clock.timeOfDayUs = wavSamplesToUs(*ixml->samplesSinceMidnight, ixml->rate.value_or(sampleRate));
        clock.precise = true;
    } else if (date && bext && bext->timeUs) {
        // The origination time has whole seconds only, so precise stays false. It needs a date
        // from either chunk, and a date without any time gives no clock.
        clock.source = QStringLiteral("bextOrigination");
        clock.timeOfDayUs = *bext->timeUs;
    } else {
        return std::nullopt;
    }
    return clock;
}

std::optional<WavFileInfo> wavWalk(qint64 length, const WavReader &read)
{
    if (length < 44)
        return std::nullopt;
    const QByteArray riff = read(0, 12);
    if (riff.size() < 12)
        return std::nullopt;
    const QByteArray form = riff.left(4);
    if ((form != "RIFF" && form != "RF64" && form != "BW64") || riff.mid(8, 4) != "WAVE")
        return std::nullopt;
    const bool wide = form != "RIFF";
    std::optional<quint64> ds64Data;
    std::optional<int> tag;
    int channels = 0, rate = 0, blockAlign = 0, bits = 0;
    std::optional<qint64> dataOffset, dataBytes;
    std::optional<WavBext> bext;
    std::optional<WavIxml> ixml;
    qint64 pos = 12;
    // The cap bounds the work on a file full of tiny chunks. Leaving the loop early is no error:
    // whatever was found is judged below.
    for (int n = 0; n < 4096; ++n) {
        if (pos + 8 > length)
            break;
        const QByteArray header = read(pos, 8);
        if (header.size() < 8)
            break;
        const QByteArray id = header.left(4);
        qint64 size = wavU32(header, 4);
        const qint64 body = pos + 8;
        if (id == "ds64" && wide) {
            const QByteArray b = read(body, 28);
            // The data size follows the 64-bit RIFF size. ds64 must precede the data chunk, whose
            // size is settled when it is met.
            if (b.size() >= 16)
                ds64Data = wavU64(b, 8);
        } else if (id == "fmt ") {
            const QByteArray b = read(body, std::min<qint64>(size, 40));
            if (b.size() < 16)
                return std::nullopt;
            tag = wavU16(b, 0);
            channels = wavU16(b, 2);
            rate = int(wavU32(b, 4));
            blockAlign = wavU16(b, 12);
            bits = wavU16(b, 14);
            // 0xFFFE marks the extensible format, whose real tag opens the subformat field at
            // offset 24. A body too short for that keeps 0xFFFE and is refused after the loop.
            if (*tag == 0xFFFE && b.size() >= 26)
                tag = wavU16(b, 24);
        } else if (id == "data") {
            if (size == 0xFFFFFFFFLL && ds64Data)
                size = qint64(std::min<quint64>(*ds64Data, quint64(std::numeric_limits<qint64>::max())));
            // A size of 0, or one that runs past the file, becomes the rest of the file: with
            // length 10,044 and body 44 that is 10,000 bytes.
            if (size == 0 || size > length - body)
                size = length - body;
            dataOffset = body;
            dataBytes = size;
        } else if (id == "bext") {
            bext = wavParseBext(read(body, std::min<qint64>(size, 602)));
        } else if (id == "iXML" && size <= 1'048'576) {
            ixml = wavParseIxml(QString::fromUtf8(read(body, size)));
        }
        // Chunks start on even offsets: a body of 5 bytes is followed by a pad byte that its size
        // does not count.
        const qint64 next = body + size + (size & 1);
        if (next <= pos)
            break;
        pos = next;
    }
    // The zero checks also guard the later divisions by blockAlign here and by sampleRate in
    // durationUs.
    if (!tag || !dataOffset || !dataBytes || channels == 0 || rate == 0 || blockAlign == 0 || bits == 0)
        return std::nullopt;
    // Only integer PCM (1) and IEEE float (3) pass. The bit depth is not judged here; isDecodable
    // does that.
    if (*tag != 1 && *tag != 3)
        return std::nullopt;
    WavFileInfo info;
    info.encoding = *tag == 1 ? WavSampleEncoding::pcmInteger : WavSampleEncoding::ieeeFloat;
    info.bitsPerSample = bits;
    info.channels = channels;
    info.sampleRate = rate;
    info.blockAlign = blockAlign;
    info.dataOffset = *dataOffset;
    // A trailing partial frame is dropped: 1,003 bytes in 4-byte frames leave 1,000.
    info.dataBytes = *dataBytes - *dataBytes % blockAlign;
    info.clock = wavClockFrom(bext, ixml, rate);
    return info;
}

// Candidates on the local day of the reference, in the order 0, -1, +1.
QList<QDateTime> wavCandidates(const WavRecordingClock &clock, const QDateTime &reference, const QTimeZone &zone)
{
    const QDate day = reference.toTimeZone(zone).date();
    QList<QDateTime> out;
    // Each day is converted from local time by itself, so a daylight-saving change between them is
    // reflected in UTC. Offset 0 comes first because the callers replace a choice only for a
    // strictly better one.
    for (int offset : {0, -1, 1}) {
        out.append(QDateTime(day.addDays(offset), QTime::fromMSecsSinceStartOfDay(int(clock.timeOfDayUs / 1000)), zone)
                       .toUTC());
    }
    return out;
}

// The handled flag tells two kinds of nullopt apart. When true, the answer is final, be it a start
// or a refusal; when false, the clock merely lacks a date and the caller must find the day.
std::optional<QDateTime> wavDatedStart(const WavRecordingClock &clock, const QTimeZone &zone, bool &handled)
{
    handled = false;
    if (clock.timeOfDayUs < 0 || clock.timeOfDayUs >= kUsPerDay) {
        handled = true;
        return std::nullopt;
    }
    if (!clock.year)
        return std::nullopt;
    handled = true;
    // Year, month and day must be set together, as wavClockFrom does, because month and day are
    // dereferenced once year is present.
    if (*clock.month < 1 || *clock.month > 12 || *clock.day < 1 || *clock.day > 31)
        return std::nullopt;
    // A day past the month's end rolls over as the calendar does (30 February is 1 or 2 March).
    const QDate date = QDate(*clock.year, *clock.month, 1).addDays(*clock.day - 1);
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(clock.timeOfDayUs / 1000)), zone).toUTC();
}

} // namespace

bool WavFileInfo::isDecodable() const
{
    if (encoding == WavSampleEncoding::pcmInteger)
        return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
    return bitsPerSample == 32 || bitsPerSample == 64;
}

qint64 WavFileInfo::durationUs() const
{
    // Needs nonzero blockAlign and sampleRate, which a default-built struct lacks. 1,764,000 bytes
    // in 4-byte frames at 44,100 Hz last 10,000,000 us.
    return qint64(__int128(dataBytes / blockAlign) * 1'000'000 / sampleRate);
}

bool looksLikeWavPath(const QString &path)
{
    const QString lower = path.toLower();
    return lower.endsWith(u".wav") || lower.endsWith(u".wave") || lower.endsWith(u".bwf") || lower.endsWith(u".rf64");
}

std::optional<WavFileInfo> readWavFileInfo(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        return wavWalk(file.size(), [&file](qint64 position, qint64 count) {
            if (!file.seek(position))
                return QByteArray();
            return file.read(count);
        });
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<WavFileInfo> parseWavHead(const QByteArray &head, qint64 fileSize)
{
    try {
        return wavWalk(fileSize, [&head](qint64 position, qint64 count) {
            // Nothing is returned past the head, so the walk ends at the first chunk header
            // outside it. The audio need not be in the head, but a bext or iXML chunk stored after
            // it is then missed.
            if (position >= head.size())
                return QByteArray();
            return head.mid(position, std::min<qint64>(count, head.size() - position));
        });
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<QDateTime> recordingStartUtc(const WavRecordingClock &clock, qint64 durationUs,
                                           const QDateTime &sessionEnd, const QDateTime &sessionStart,
                                           const QTimeZone &zone)
{
    bool handled = false;
    const auto dated = wavDatedStart(clock, zone, handled);
    // A dated clock is final and is not compared with the session.
    if (handled)
        return dated;
    if (clock.timeOfDayUs < 0 || clock.timeOfDayUs >= kUsPerDay)
        return std::nullopt;
    std::optional<QDateTime> best;
    qint64 bestScore = 0;
    for (const QDateTime &candidate : wavCandidates(clock, sessionStart, zone)) {
        const qint64 end = std::min(candidate.toMSecsSinceEpoch() * 1000 + durationUs,
                                    sessionEnd.toMSecsSinceEpoch() * 1000);
        const qint64 begin = std::max(sessionStart.toMSecsSinceEpoch(), candidate.toMSecsSinceEpoch()) * 1000;
        // The score is the overlap in microseconds. For a session from 10:00 to 11:00 and an hour
        // recorded from 09:30, the same day scores 30 minutes and the other days are negative.
        // Merely touching scores 0 and is refused below.
        const qint64 score = end - begin;
        if (!best || score > bestScore) {
            best = candidate;
            bestScore = score;
        }
    }
    return bestScore > 0 ? best : std::nullopt;
}

std::optional<QDateTime> recordingClockStartNear(const WavRecordingClock &clock,
                                                 const std::optional<QDateTime> &estimate, const QTimeZone &zone)
{
    bool handled = false;
    const auto dated = wavDatedStart(clock, zone, handled);
    if (handled)
        return dated;
    if (!estimate)
        return std::nullopt;
    std::optional<QDateTime> best;
    qint64 bestDistance = 0;
    for (const QDateTime &candidate : wavCandidates(clock, *estimate, zone)) {
        // An estimate of 00:05 with a clock of 23:58 picks the previous day, 7 minutes away, over
        // the same day, almost 24 hours away.
        const qint64 distance = std::abs(candidate.toMSecsSinceEpoch() - estimate->toMSecsSinceEpoch());
        if (!best || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

RecordingFileTiming recordingTimingFromWavHead(const QByteArray &head, qint64 fileSize,
                                               const std::optional<QDateTime> &modified, const QTimeZone &zone)
{
    const auto info = parseWavHead(head, fileSize);
    if (!info)
        return {};
    const qint64 durationMs = info->durationUs() / 1000;
    if (!info->clock)
        return {durationMs, std::nullopt};
    std::optional<QDateTime> estimate;
    // The modified time is taken as the end of recording, so subtracting the duration estimates
    // the start. It only helps choose the day; the time of day still comes from the clock.
    if (modified)
        estimate = modified->addMSecs(-durationMs);
    return {durationMs, recordingClockStartNear(*info->clock, estimate, zone)};
}

RecordingFileTiming readRecordingFileTiming(const QString &path, const QTimeZone &zone)
{
    if (!looksLikeWavPath(path))
        return {};
    const auto info = readWavFileInfo(path);
    if (!info)
        return {};
    const qint64 durationMs = info->durationUs() / 1000;
    if (!info->clock)
        return {durationMs, std::nullopt};
    const QFileInfo status(path);
    std::optional<QDateTime> estimate;
    if (status.exists())
        estimate = status.lastModified().toUTC().addMSecs(-durationMs);
    return {durationMs, recordingClockStartNear(*info->clock, estimate, zone)};
}

} // namespace quintrel

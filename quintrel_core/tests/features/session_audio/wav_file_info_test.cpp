/*
 * Checks how a WAV header is read and how the clock stored in it becomes a UTC start time. Files
 * are built in memory from the bottom up: little-endian numbers form chunk bodies, chunks add a
 * header and padding, and a RIFF-style form wraps them. The bytes go to parseWavHead together with
 * a file size, which may be larger than the bytes given; one file is also written to disk to show
 * that readWavFileInfo agrees. The placement tests skip parsing and pair a hand-made clock with a
 * session's times and a zone.
 */
#include "quintrel_core/features/session_audio/data/wav_file_info.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Low byte first: le(48000, 4) gives 80 BB 00 00 in hex. Bits above the requested width are
// dropped.
QByteArray le(quint64 v, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
    return out;
}

// The size argument lets the header state a length other than the body's, as streaming recorders
// do with 0 or 0xFFFFFFFF. The id must have four characters, because four bytes are read from it.
QByteArray chunk(const char *id, const QByteArray &body, std::optional<quint32> size = std::nullopt)
{
    QByteArray out = QByteArray(id, 4) + le(size.value_or(quint32(body.size())), 4) + body;
    // Chunks start at even offsets. The pad byte is not counted in the stated size, so a reader
    // has to skip it on its own.
    if (body.size() & 1)
        out.append('\0');
    return out;
}

// 16 bytes without a sub-format, 40 with one. The defaults give a frame of 2 * 16 / 8 = 4 bytes,
// which the data sizes expected below are rounded to.
QByteArray fmtBody(int tag, int channels = 2, int rate = 48000, int bits = 16, std::optional<int> subFormat = {})
{
    const int align = channels * bits / 8;
    QByteArray b = le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) + le(align, 2) + le(bits, 2);
    // The extension holds its own length of 22, the valid bits, a speaker mask for left and right,
    // and a 16-byte sub-format id. Only the first two bytes of that id carry the format tag; the
    // other 14 stay zero here.
    if (subFormat)
        b += le(22, 2) + le(bits, 2) + le(3, 4) + le(*subFormat, 2) + QByteArray(14, '\0');
    return b;
}

// The form's size counts "WAVE" and the chunks but not the first 8 bytes, so it is the file length
// minus 8.
QByteArray wav(const char *form, const QList<QByteArray> &chunks)
{
    QByteArray body = "WAVE";
    for (const QByteArray &c : chunks)
        body += c;
    return QByteArray(form, 4) + le(body.size(), 4) + body;
}

// The offsets are fixed: date at 320, time at 330, sample count at 338, and 602 bytes in all. Text
// is padded with NUL or cut to its width, so a longer date cannot shift what follows it.
QByteArray bextBody(quint64 timeReference, const char *date, const char *time)
{
    QByteArray b(320, ' ');
    b += QByteArray(date).leftJustified(10, '\0', true);
    b += QByteArray(time).leftJustified(8, '\0', true);
    b += le(timeReference, 8);
    b += QByteArray(602 - b.size(), '\0');
    return b;
}

TEST(WavFileInfo, DataSizesFormsAndFormatTags)
{
    const QByteArray frames(4000, '\1');
    // The four values are the form size, the data size, the sample count and the table length.
    // Only the data size is filled in.
    const QByteArray ds64 = chunk("ds64", le(0, 8) + le(4000, 8) + le(0, 8) + le(0, 4));
    // RF64 and BW64 take a 0xFFFFFFFF data size from ds64; plain RIFF clamps it to the file.
    for (const char *form : {"RF64", "BW64"}) {
        const QByteArray bytes = wav(form, {ds64, chunk("fmt ", fmtBody(1)), chunk("data", frames, 0xFFFFFFFF),
                                            chunk("LIST", QByteArray(100, 'x'))});
        const auto info = parseWavHead(bytes, bytes.size());
        ASSERT_TRUE(info) << form;
        // The LIST chunk behind the data gives the two rules different answers: a reader that ran
        // to the end of the file would report 4108.
        EXPECT_EQ(info->dataBytes, 4000) << form;
    }
    const QByteArray riff = wav("RIFF", {ds64, chunk("fmt ", fmtBody(1)), chunk("data", frames, 0xFFFFFFFF),
                                         chunk("LIST", QByteArray(100, 'x'))});
    // The 108 extra bytes are the LIST chunk, 8 of header and 100 of body: in a plain RIFF file
    // the ds64 size is not used.
    EXPECT_EQ(parseWavHead(riff, riff.size())->dataBytes, 4000 + 108);

    // A zero data size runs to the end of the file, in whole frames; an odd chunk is padded.
    const QByteArray padded = wav("RIFF", {chunk("junk", QByteArray(3, 'j')), chunk("fmt ", fmtBody(1)),
                                           chunk("data", QByteArray(4002, '\2'), 0)});
    const auto clamped = parseWavHead(padded, padded.size());
    ASSERT_TRUE(clamped);
    // 4002 bytes hold 1000 whole frames of 4 bytes; the last 2 are left out. The offset adds the
    // 12-byte form header, the junk chunk (8 + 3 + 1 pad), the fmt chunk (8 + 16) and the data
    // header, 56 in all. The duration is cut to 20,833 microseconds.
    EXPECT_EQ(clamped->dataBytes, 4000);
    EXPECT_EQ(clamped->dataOffset, 12 + 12 + 24 + 8);
    EXPECT_EQ(clamped->durationUs(), 1000 * 1'000'000LL / 48000);

    const auto extensible = [&](int subFormat, int bits) {
        const QByteArray b = wav("RIFF", {chunk("fmt ", fmtBody(0xFFFE, 2, 48000, bits, subFormat)), chunk("data", frames)});
        return parseWavHead(b, b.size());
    };
    EXPECT_EQ(extensible(1, 24)->encoding, WavSampleEncoding::pcmInteger);
    EXPECT_EQ(extensible(3, 32)->encoding, WavSampleEncoding::ieeeFloat);
    EXPECT_TRUE(extensible(3, 32)->isDecodable());
    // An unsupported format tag gives no result at all, not a result marked as undecodable.
    const QByteArray adpcm = wav("RIFF", {chunk("fmt ", fmtBody(2)), chunk("data", frames)});
    EXPECT_FALSE(parseWavHead(adpcm, adpcm.size()));

    // Truncated and foreign files give nothing.
    EXPECT_FALSE(parseWavHead(riff.left(40), 40));
    // Offset 8 holds the form type. The RIFF tag in front of it stays, so that tag alone must not
    // be enough.
    QByteArray notWave = riff;
    notWave.replace(8, 4, "AVI ");
    EXPECT_FALSE(parseWavHead(notWave, notWave.size()));
    // 12 bytes end after the byte rate, so the frame size and the bit depth are absent.
    const QByteArray shortFmt = wav("RIFF", {chunk("fmt ", fmtBody(1).left(12)), chunk("data", frames)});
    EXPECT_FALSE(parseWavHead(shortFmt, shortFmt.size()));

    // A head prefix of a larger file still places the data by the real size.
    const QByteArray head = wav("RIFF", {chunk("fmt ", fmtBody(1)), chunk("data", QByteArray(), 1'000'000)});
    EXPECT_EQ(parseWavHead(head, 2'000'000)->dataBytes, 1'000'000);

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("rec.wav")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(padded);
    file.close();
    EXPECT_EQ(readWavFileInfo(file.fileName()), clamped);
    EXPECT_FALSE(readWavFileInfo(dir.filePath(QStringLiteral("none.wav"))));
}

// The result of parsing is dereferenced unchecked, so the chunks passed in must leave the head
// readable. A head that is expected to fail has to go to parseWavHead directly.
std::optional<WavRecordingClock> clockOf(const QList<QByteArray> &extra, int rate = 48000)
{
    QList<QByteArray> chunks = {chunk("fmt ", fmtBody(1, 2, rate))};
    chunks += extra;
    chunks.append(chunk("data", QByteArray(400, '\0')));
    const QByteArray bytes = wav("RIFF", chunks);
    return parseWavHead(bytes, bytes.size())->clock;
}

TEST(WavFileInfo, RecordingClockRules)
{
    const QByteArray ixmlOtherRate = chunk(
        "iXML", "<BWFXML><TIMESTAMP_SAMPLE_RATE>96000</TIMESTAMP_SAMPLE_RATE>"
                "<timestamp_samples_since_midnight_lo> 96000 </timestamp_samples_since_midnight_lo>"
                "<BWF_ORIGINATION_DATE>2024-05-01</BWF_ORIGINATION_DATE></BWFXML>");
    // bext is counted at the format's rate even when iXML names another.
    const auto bext = clockOf({chunk("bext", bextBody(48000 * 10, "", "")), ixmlOtherRate});
    // 480,000 samples at 48,000 per second make 10 s; at the iXML rate they would make 5 s. The
    // bext date is blank, so the year comes from iXML: the time and the date may have different
    // sources.
    ASSERT_TRUE(bext);
    EXPECT_EQ(bext->source, QStringLiteral("bext"));
    EXPECT_EQ(bext->timeOfDayUs, 10'000'000);
    EXPECT_TRUE(bext->precise);
    EXPECT_EQ(bext->year, 2024);

    // Without bext, the iXML count is divided by the iXML rate: 96,000 / 96,000 = 1 s. Tag names
    // match in either case, and spaces around the number are ignored.
    const auto ixml = clockOf({ixmlOtherRate});
    ASSERT_TRUE(ixml);
    EXPECT_EQ(ixml->source, QStringLiteral("ixml"));
    EXPECT_EQ(ixml->timeOfDayUs, 1'000'000);

    // A sample count of 0 is treated as not set, so the clock falls back to the written date and
    // time, which are not precise. Year 0024 is read as 2024.
    const auto origination = clockOf({chunk("bext", bextBody(0, "0024-05-01", "13:14:15"))});
    ASSERT_TRUE(origination);
    EXPECT_EQ(origination->source, QStringLiteral("bextOrigination"));
    EXPECT_FALSE(origination->precise);
    EXPECT_EQ(origination->year, 2024);
    EXPECT_EQ(origination->timeOfDayUs, (13 * 3600 + 14 * 60 + 15) * 1'000'000LL);

    // A 1989 date is refused, and with it the fallback. The next case adds an iXML date, and the
    // clock returns with that day.
    EXPECT_FALSE(clockOf({chunk("bext", bextBody(0, "1989-12-31", "13:14:15"))}));
    const QByteArray dateOnly = chunk("iXML", "<BWF_ORIGINATION_DATE>2023-01-02</BWF_ORIGINATION_DATE>");
    EXPECT_EQ(clockOf({chunk("bext", bextBody(0, "1989-12-31", "13:14:15")), dateOnly})->day, 2);
    // A zero time-stamp rate fails the clock build, and with it the head.
    EXPECT_FALSE(parseWavHead(wav("RIFF", {chunk("fmt ", fmtBody(1)),
                                           chunk("iXML", "<TIMESTAMP_SAMPLE_RATE>0</TIMESTAMP_SAMPLE_RATE>"
                                                         "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>5</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>"),
                                           chunk("data", QByteArray(400, '\0'))}),
                              2000));
}

TEST(WavRecordingClock, PlacementOnTheSessionDayInAFixedZone)
{
    // A fixed offset keeps daylight saving out of the sums. The session runs from 00:05 to 01:05
    // on 2 June, so a recording begun at 23:50 belongs to the evening before.
    const QTimeZone zone(3600); // UTC+1 all year
    const QDateTime sessionStart(QDate(2024, 6, 2), QTime(0, 5), zone);
    const QDateTime sessionEnd = sessionStart.addSecs(3600);
    const WavRecordingClock undated {QStringLiteral("bext"), (23 * 3600 + 50 * 60) * 1'000'000LL, true, {}, {}, {}};

    // 30 minutes from 23:50 run into a session at 00:05: the day before.
    EXPECT_EQ(recordingStartUtc(undated, 30 * 60'000'000LL, sessionEnd, sessionStart, zone),
              QDateTime(QDate(2024, 6, 1), QTime(23, 50), zone).toUTC());
    // Five minutes from 23:50 end at 23:55, before the session starts, and 23:50 on 2 June is
    // after it ends. With no day that overlaps, there is no start time.
    EXPECT_FALSE(recordingStartUtc(undated, 5 * 60'000'000LL, sessionEnd, sessionStart, zone));

    // A stated date is taken as it is: January is far from the session, and a length of one
    // microsecond overlaps nothing, yet the start is accepted.
    WavRecordingClock dated = undated;
    dated.year = 2024;
    dated.month = 1;
    dated.day = 31;
    EXPECT_EQ(recordingStartUtc(dated, 1, sessionEnd, sessionStart, zone),
              QDateTime(QDate(2024, 1, 31), QTime(23, 50), zone).toUTC());
    // The date rule does not check the month's length; the calendar rolls 30 February over.
    dated.month = 2;
    dated.day = 30;
    EXPECT_EQ(recordingStartUtc(dated, 1, sessionEnd, sessionStart, zone),
              QDateTime(QDate(2024, 3, 1), QTime(23, 50), zone).toUTC());

    WavRecordingClock fullDay = undated;
    // The time of day must be below 24 hours. Read as midnight, this recording would overlap the
    // session, so the range check is what refuses it.
    fullDay.timeOfDayUs = 86'400'000'000LL;
    EXPECT_FALSE(recordingStartUtc(fullDay, 30 * 60'000'000LL, sessionEnd, sessionStart, zone));
    EXPECT_FALSE(recordingClockStartNear(fullDay, sessionStart, zone));

    EXPECT_FALSE(recordingClockStartNear(undated, std::nullopt, zone));
    // No length is needed here: 23:50 on 1 June is 15 minutes from the session start, while 23:50
    // on 2 June is almost a day away.
    EXPECT_EQ(recordingClockStartNear(undated, sessionStart, zone),
              QDateTime(QDate(2024, 6, 1), QTime(23, 50), zone).toUTC());
}

TEST(WavFileInfo, WavPathNames)
{
    for (const char *yes : {"a.WAV", "b.wave", "c.bwf", "D.RF64"})
        EXPECT_TRUE(looksLikeWavPath(QString::fromLatin1(yes))) << yes;
    for (const char *no : {"a.wav.tmp", "b.mp3", "wav"})
        EXPECT_FALSE(looksLikeWavPath(QString::fromLatin1(no))) << no;
}

} // namespace
} // namespace quintrel

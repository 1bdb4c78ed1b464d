/*
 * Reads single values out of a buffered `moov` by going from box to child box, checking payload
 * lengths and reading at fixed offsets. The offsets depend on each box's version byte, because
 * version 1 stores times in 64 bits and pushes later fields back. Track lengths and edit lists
 * count in the movie header's timescale, so mp4VideoTrackDuration needs mp4MovieHeader first,
 * while the frame step uses the track's own media timescale. Duration and frame step come from the
 * first video track in file order; the display frame is chosen among all tracks. No state is kept,
 * so the functions can be called in any order.
 */
#include "quintrel_core/features/session_video/data/mp4_moov_fields.h"

#include <limits>

namespace quintrel {

namespace {

// Movie time units of the leading empty edits (media time -1) of a track's edit list: a
// chapter cut from a longer recording without its timestamps reset starts with one as long as
// the chapters before it, and shows no picture there.
quint64 mp4LeadingEmptyEditUnits(const Mp4Atom &trak)
{
    const Mp4Atom *edts = trak.child(u"edts");
    const Mp4Atom *elst = edts ? edts->child(u"elst") : nullptr;
    const auto version = elst ? elst->u8At(0) : std::nullopt;
    const auto count = elst ? elst->u32At(4) : std::nullopt;
    if (!version || !count)
        return 0;
    const bool v1 = *version == 1;
    // An entry is duration, media time and a 4-byte rate: 8 + 8 + 4 bytes in version 1, otherwise
    // 4 + 4 + 4. The entries start at 8, after the version word and the count.
    const qint64 entrySize = v1 ? 20 : 12;
    quint64 empty = 0;
    for (quint32 i = 0; i < *count; ++i) {
        const qint64 at = 8 + qint64(i) * entrySize;
        std::optional<quint64> duration;
        std::optional<qint64> mediaTime;
        if (v1) {
            duration = elst->u64At(at);
            if (const auto time = elst->u64At(at + 8))
                mediaTime = static_cast<qint64>(*time);
        } else {
            if (const auto units = elst->u32At(at))
                duration = *units;
            // The cast through qint32 turns 0xFFFFFFFF into -1; widening the unsigned value would
            // give 4294967295 and the test below would miss the empty edit.
            if (const auto time = elst->u32At(at + 4))
                mediaTime = static_cast<qint32>(*time);
        }
        // Ends at the first entry that shows media. An entry outside the box also ends it, so an
        // inflated count cannot keep the loop running past the payload.
        if (!duration || !mediaTime || *mediaTime != -1)
            break;
        // A sum that would wrap answers 0, which leaves the track's stated length untouched.
        if (*duration > std::numeric_limits<quint64>::max() - empty)
            return 0;
        empty += *duration;
    }
    return empty;
}

} // namespace

std::optional<Mp4MovieHeader> mp4MovieHeader(const Mp4BufferedAtom &moov)
{
    const Mp4Atom *mvhd = moov.child(u"mvhd");
    // 20 bytes reach the end of the version 0 duration at 16, so that branch dereferences its
    // reads unchecked. Version 1 needs 32 bytes and therefore tests each read.
    if (!mvhd || mvhd->payloadSize() < 20)
        return std::nullopt;
    const quint8 version = *mvhd->u8At(0);
    Mp4MovieHeader header;
    if (version == 1) {
        const auto timescale = mvhd->u32At(20);
        const auto duration = mvhd->u64At(24);
        if (!timescale || !duration)
            return std::nullopt;
        header.timescale = *timescale;
        header.duration = *duration;
    } else {
        header.timescale = *mvhd->u32At(12);
        header.duration = *mvhd->u32At(16);
    }
    return header;
}

std::optional<qint64> mp4UnitsToMicros(quint64 units, quint32 timescale)
{
    if (timescale == 0)
        return std::nullopt;
    // A 64-bit count times a million can need 84 bits, hence the 128-bit product. For example,
    // 90,000 units at timescale 600 give 150,000,000 µs.
    const unsigned __int128 micros = static_cast<unsigned __int128>(units) * 1'000'000u / timescale;
    if (micros > static_cast<unsigned __int128>(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return static_cast<qint64>(micros);
}

std::optional<qint64> mp4MovieDurationMicros(const Mp4BufferedAtom &moov)
{
    const auto header = mp4MovieHeader(moov);
    // A zero duration has to be refused here, since mp4UnitsToMicros would convert it to a valid
    // length of 0.
    if (!header || header->timescale == 0 || header->duration == 0)
        return std::nullopt;
    return mp4UnitsToMicros(header->duration, header->timescale);
}

std::optional<Mp4DisplayFrame> mp4FrameFromTkhd(const Mp4Atom &tkhd)
{
    const auto version = tkhd.u8At(0);
    if (!version || tkhd.payloadSize() < 4)
        return std::nullopt;
    const bool v1 = *version == 1;
    // Version 1 widens three time fields by 4 bytes each, so everything after them moves by 12:
    // the matrix from 40 to 52, the width from 76 to 88. The size check that follows covers width
    // and height, and with them the unchecked reads below.
    const qint64 matrix = v1 ? 52 : 40;
    const qint64 widthAt = v1 ? 88 : 76;
    if (tkhd.payloadSize() < (v1 ? 96 : 84))
        return std::nullopt;
    // Sizes are 16.16 fixed point and the shift keeps whole pixels: 0x07800000 becomes 1920.
    const int width = static_cast<int>(*tkhd.u32At(widthAt) >> 16);
    const int height = static_cast<int>(*tkhd.u32At(widthAt + 4) >> 16);
    if (width == 0 || height == 0)
        return std::nullopt;
    // Only zero or non-zero matters for these two matrix values, so their fixed-point scale stays
    // in. A half turn has a non-zero `a` and keeps the sides; a quarter turn makes 1920x1080 into
    // 1080x1920.
    const auto a = static_cast<qint32>(*tkhd.u32At(matrix));
    const auto b = static_cast<qint32>(*tkhd.u32At(matrix + 4));
    // A quarter or three-quarter turn shows the picture on its side.
    if (a == 0 && b != 0)
        return Mp4DisplayFrame{height, width};
    return Mp4DisplayFrame{width, height};
}

bool mp4IsVideoTrack(const Mp4Atom &trak, const Mp4Atom &tkhd)
{
    // A readable handler type decides alone, even against a track that states a frame size. Only
    // without one does a non-zero frame size mark the track as video.
    if (const Mp4Atom *mdia = trak.child(u"mdia")) {
        if (const Mp4Atom *hdlr = mdia->child(u"hdlr"); hdlr && hdlr->payloadSize() >= 12) {
            const QByteArray handler = hdlr->buffer()->mid(hdlr->payloadStart() + 8, 4);
            return handler == "vide";
        }
    }
    return mp4FrameFromTkhd(tkhd).has_value();
}

std::optional<qint64> mp4TrackDurationUnits(const Mp4Atom &tkhd)
{
    const auto version = tkhd.u8At(0);
    if (!version)
        return std::nullopt;
    // The length sits behind the wider version 1 times at 28 and takes 8 bytes, which gives the
    // 36; in version 0 it is 4 bytes at 20, which gives the 24.
    if (*version == 1) {
        if (tkhd.payloadSize() < 36)
            return std::nullopt;
        // Read as signed: a value of 2^63 or more counts as no length.
        const auto units = static_cast<qint64>(*tkhd.u64At(28));
        if (units <= 0)
            return std::nullopt;
        return units;
    }
    if (tkhd.payloadSize() < 24)
        return std::nullopt;
    const quint32 units = *tkhd.u32At(20);
    // All ones marks an unknown length. The version 1 form of that mark reads as -1 above and is
    // dropped by the sign test.
    if (units == 0 || units == 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<qint64>(units);
}

std::optional<Mp4DisplayFrame> mp4LargestTrackFrame(const Mp4BufferedAtom &moov)
{
    std::optional<Mp4DisplayFrame> best;
    for (const auto &trak : moov.children()) {
        if (trak.type() != u"trak")
            continue;
        const Mp4Atom *tkhd = trak.child(u"tkhd");
        if (!tkhd)
            continue;
        const auto frame = mp4FrameFromTkhd(*tkhd);
        if (frame && (!best || frame->area() > best->area()))
            best = frame;
    }
    return best;
}

Mp4VideoDuration mp4VideoTrackDuration(const Mp4BufferedAtom &moov)
{
    const auto header = mp4MovieHeader(moov);
    if (!header || header->timescale == 0)
        return {Mp4VideoDurationOutcome::noMovieHeader, std::nullopt};
    for (const auto &trak : moov.children()) {
        if (trak.type() != u"trak")
            continue;
        const Mp4Atom *tkhd = trak.child(u"tkhd");
        if (!tkhd || !mp4IsVideoTrack(trak, *tkhd))
            continue;
        const auto units = mp4TrackDurationUnits(*tkhd);
        // The track's length counts its leading empty edit; the picture starts after it. An
        // edit list that is empty throughout leaves the stated length.
        const quint64 empty = units ? mp4LeadingEmptyEditUnits(trak) : 0;
        // With a stated length of 1,500 units and an empty edit of 600, 900 units remain, which is
        // 1.5 s at timescale 600. The value_or(0) is never converted, because `micros` is none
        // whenever `units` is.
        const quint64 picture = units && empty < quint64(*units) ? quint64(*units) - empty : quint64(units.value_or(0));
        const auto micros = units ? mp4UnitsToMicros(picture, header->timescale) : std::nullopt;
        // The search ends here on purpose of the outcome value: a later video track is not tried
        // in place of a first one without a length.
        if (!micros)
            return {Mp4VideoDurationOutcome::firstVideoTrackHasNoLength, std::nullopt};
        return {Mp4VideoDurationOutcome::found, micros};
    }
    return {Mp4VideoDurationOutcome::noVideoTrack, std::nullopt};
}

std::optional<qint64> mp4VideoFrameDurationUs(const Mp4BufferedAtom &moov)
{
    for (const auto &trak : moov.children()) {
        if (trak.type() != u"trak")
            continue;
        const Mp4Atom *tkhd = trak.child(u"tkhd");
        if (!tkhd || !mp4IsVideoTrack(trak, *tkhd))
            continue;
        const Mp4Atom *mdia = trak.child(u"mdia");
        const Mp4Atom *mdhd = mdia ? mdia->child(u"mdhd") : nullptr;
        const Mp4Atom *minf = mdia ? mdia->child(u"minf") : nullptr;
        const Mp4Atom *stbl = minf ? minf->child(u"stbl") : nullptr;
        const Mp4Atom *stts = stbl ? stbl->child(u"stts") : nullptr;
        if (!mdhd || !stts)
            return std::nullopt;
        const auto version = mdhd->u8At(0);
        if (!version)
            return std::nullopt;
        // Zero stands for a missing field: neither may be zero in a usable track.
        const qint64 timescale = mdhd->u32At(*version == 1 ? 20 : 12).value_or(0);
        const qint64 entries = stts->u32At(4).value_or(0);
        // The first table entry starts at 8 with its sample count, so its time step is at 12. A
        // step of 1001 at timescale 30000 gives 33,366 µs; even the largest 32-bit step times a
        // million fits qint64.
        const qint64 delta = stts->u32At(12).value_or(0);
        if (timescale == 0 || entries == 0 || delta == 0)
            return std::nullopt;
        return delta * 1'000'000 / timescale;
    }
    return std::nullopt;
}

std::optional<qint64> plausibleVideoCreationTime(qint64 msSinceEpoch)
{
    if (msSinceEpoch < kEarliestPlausibleCaptureTimeMs || msSinceEpoch > kMp4LatestInstantMs)
        return std::nullopt;
    return msSinceEpoch;
}

std::optional<qint64> mp4CreationTimeMs(const Mp4BufferedAtom &moov)
{
    const Mp4Atom *mvhd = moov.child(u"mvhd");
    // 12 bytes hold the 64-bit stamp at 4 to 11, and so the 32-bit one at 4 to 7 as well; both
    // unchecked reads below rely on this.
    if (!mvhd || mvhd->payloadSize() < 12)
        return std::nullopt;
    // Version 1 stamps are read as signed: 2^63 and above count as no stamp.
    const qint64 seconds = *mvhd->u8At(0) == 1 ? static_cast<qint64>(*mvhd->u64At(4))
                                                : static_cast<qint64>(*mvhd->u32At(4));
    if (seconds <= 0)
        return std::nullopt;
    // Beyond this the instant is out of range anyway, and the product below would overflow.
    constexpr qint64 maxSeconds = (kMp4LatestInstantMs - kMp4EpochMs) / 1000;
    if (seconds > maxSeconds)
        return std::nullopt;
    // 3,600,000,000 s become 1,517,155,200,000 ms and pass, while 3,000,000,000 s become
    // 917,155,200,000 ms, which lies before the earliest plausible time and gives none.
    return plausibleVideoCreationTime(kMp4EpochMs + seconds * 1000);
}

std::optional<QString> mp4FirmwareOf(const Mp4BufferedAtom &moov)
{
    const Mp4Atom *udta = moov.child(u"udta");
    const Mp4Atom *firm = udta ? udta->child(u"FIRM") : nullptr;
    if (!firm || firm->payloadSize() < 1 || firm->payloadSize() > 64)
        return std::nullopt;
    QString text;
    for (const char c : firm->payloadBytes()) {
        // Bytes outside printable ASCII, such as zero padding, are dropped one by one and do not
        // void the text.
        if (c >= 32 && c <= 126)
            text.append(QLatin1Char(c));
    }
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace quintrel

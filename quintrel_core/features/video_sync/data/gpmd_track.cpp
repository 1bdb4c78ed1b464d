/*
 * Turns the sample tables of an MP4's gpmd track into a list of file ranges and play times.
 * mp4FindGpmdTrack walks the moov's trak boxes, decodes the tables of each gpmd candidate with the
 * helpers here and returns the first complete GpmdTrack; its samples() then joins the four tables.
 * The helpers stop at the first entry they cannot read and keep what came before it, so a table
 * may be shorter than its header says.
 */
#include "quintrel_core/features/video_sync/data/gpmd_track.h"

#include <QtCore/QString>

#include <algorithm>
#include <limits>

namespace quintrel {
namespace {

// Null when a box on the way down is missing. mdiaOut is filled even when the stbl is not found,
// so a caller checks both pointers.
const Mp4Atom *goProStblOf(const Mp4Atom &trak, const Mp4Atom **mdiaOut = nullptr)
{
    const Mp4Atom *mdia = trak.child(u"mdia");
    if (mdiaOut)
        *mdiaOut = mdia;
    const Mp4Atom *minf = mdia ? mdia->child(u"minf") : nullptr;
    return minf ? minf->child(u"stbl") : nullptr;
}

quint32 goProMdhdTimescale(const Mp4Atom &mdhd)
{
    if (mdhd.payloadSize() < 16)
        return 0;
    const std::optional<quint8> version = mdhd.u8At(0);
    // After 4 bytes of version and flags, version 1 has two 8-byte times before the timescale (4 +
    // 8 + 8 = 20) and version 0 two 4-byte ones (4 + 4 + 4 = 12).
    const qint64 at = version && *version == 1 ? 20 : 12;
    return mdhd.u32At(at).value_or(0);
}

// Expands run-length pairs to one duration per sample: (3, 1001), (1, 500) gives 1001, 1001, 1001,
// 500.
std::vector<qint64> goProTimeToSamples(const Mp4Atom *stts)
{
    std::vector<qint64> durations;
    if (!stts || stts->payloadSize() < 8)
        return durations;
    const quint32 entries = stts->u32At(4).value_or(0);
    for (quint32 i = 0; i < entries && qsizetype(durations.size()) < kGoProGpsTableCap; ++i) {
        const auto count = stts->u32At(8 + qint64(i) * 8);
        const auto delta = stts->u32At(12 + qint64(i) * 8);
        if (!count || !delta)
            break;
        // One pair may claim up to 2^32 - 1 samples, so only what still fits under the cap is
        // inserted.
        const qsizetype room = kGoProGpsTableCap - qsizetype(durations.size());
        durations.insert(durations.end(), std::min<qsizetype>(*count, room), qint64(*delta));
    }
    return durations;
}

std::vector<qint64> goProSampleSizes(const Mp4Atom *stsz)
{
    std::vector<qint64> sizes;
    if (!stsz || stsz->payloadSize() < 12)
        return sizes;
    const quint32 uniform = stsz->u32At(4).value_or(0);
    const qsizetype count = std::min<qsizetype>(stsz->u32At(8).value_or(0), kGoProGpsTableCap);
    // A non-zero uniform size holds for all samples, and no per-sample list follows it.
    if (uniform != 0)
        return std::vector<qint64>(count, uniform);
    sizes.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const auto size = stsz->u32At(12 + qint64(i) * 4);
        if (!size)
            break;
        sizes.push_back(*size);
    }
    return sizes;
}

std::vector<qint64> goProChunkOffsets(const Mp4Atom *box, bool wide)
{
    std::vector<qint64> offsets;
    if (!box || box->payloadSize() < 8)
        return offsets;
    const qsizetype count = std::min<qsizetype>(box->u32At(4).value_or(0), kGoProGpsTableCap);
    for (qsizetype i = 0; i < count; ++i) {
        if (wide) {
            const auto offset = box->u64At(8 + qint64(i) * 8);
            if (!offset)
                break;
            // Offsets of 2^63 and more cannot be a place in a file: a negative one is skipped later.
            offsets.push_back(static_cast<qint64>(*offset));
        } else {
            const auto offset = box->u32At(8 + qint64(i) * 4);
            if (!offset)
                break;
            offsets.push_back(*offset);
        }
    }
    return offsets;
}

std::vector<Mp4SampleToChunk> goProSampleToChunks(const Mp4Atom *stsc)
{
    std::vector<Mp4SampleToChunk> runs;
    if (!stsc || stsc->payloadSize() < 8)
        return runs;
    const qsizetype count = std::min<qsizetype>(stsc->u32At(4).value_or(0), kGoProGpsTableCap);
    for (qsizetype i = 0; i < count; ++i) {
        const auto first = stsc->u32At(8 + qint64(i) * 12);
        const auto perChunk = stsc->u32At(12 + qint64(i) * 12);
        // The third field is not kept; reading it only proves that the 12-byte entry is whole.
        if (!first || !perChunk || !stsc->u32At(16 + qint64(i) * 12))
            break;
        runs.push_back({qint64(*first), qint64(*perChunk)});
    }
    return runs;
}

} // namespace

// sampleToChunks must not be empty, as its first run is used from the start; mp4FindGpmdTrack sees
// to that. With chunks at 1000 and 5000, one run of 2 samples per chunk, sizes 10, 20, 30 and
// durations of 100, the result is offsets 1000, 1010, 5000 at times 0, 100, 200.
std::vector<Mp4Sample> GpmdTrack::samples() const
{
    std::vector<Mp4Sample> laidOut;
    if (sampleDurations.empty())
        return laidOut;
    laidOut.reserve(sampleSizes.size());
    size_t run = 0;
    qint64 decodeTime = 0;
    size_t next = 0;
    for (qint64 chunk = 1; chunk <= qint64(chunkOffsets.size()) && next < sampleSizes.size(); ++chunk) {
        // Chunk numbers start at 1, and a run holds until the chunk where the next one begins; the
        // last run covers the rest.
        while (run + 1 < sampleToChunks.size() && chunk >= sampleToChunks[run + 1].firstChunk)
            ++run;
        qint64 offset = chunkOffsets[size_t(chunk - 1)];
        for (qint64 k = 0; k < sampleToChunks[run].samplesPerChunk && next < sampleSizes.size(); ++k, ++next) {
            // When sizes outnumber durations, the last duration is repeated.
            const qint64 duration = next < sampleDurations.size() ? sampleDurations[next] : sampleDurations.back();
            laidOut.push_back({offset, sampleSizes[next], decodeTime, duration});
            // Saturates: a crafted table can only push later samples out of the file.
            offset = offset > std::numeric_limits<qint64>::max() - sampleSizes[next] ? -1 : offset + sampleSizes[next];
            decodeTime += duration;
        }
    }
    return laidOut;
}

bool mp4IsGpmd(const Mp4Atom *stsd)
{
    if (!stsd || stsd->payloadSize() < 16)
        return false;
    const qint64 end = stsd->payloadSize();
    qint64 at = 8;
    while (at + 8 <= end) {
        const quint32 size = stsd->u32At(at).value_or(0);
        // A size of 0 would leave the walk stuck in place, and one past the end would lead outside
        // the box.
        if (size < 8 || qint64(size) > end - at)
            return false;
        QString format;
        for (qint64 i = 0; i < 4; ++i) {
            const quint8 byte = stsd->u8At(at + 4 + i).value_or(0);
            if (byte != 0)
                format.append(byte > 127 ? QChar(QChar::ReplacementCharacter) : QChar(byte));
        }
        if (format == u"gpmd")
            return true;
        at += size;
    }
    return false;
}

// Looks at the sample entry alone, so true does not promise that mp4FindGpmdTrack will find usable
// tables.
bool mp4HasGpmdTrack(const Mp4BufferedAtom &moov)
{
    for (const Mp4Atom &trak : moov.children()) {
        if (trak.type() != u"trak")
            continue;
        const Mp4Atom *stbl = goProStblOf(trak);
        if (stbl && mp4IsGpmd(stbl->child(u"stsd")))
            return true;
    }
    return false;
}

std::optional<GpmdTrack> mp4FindGpmdTrack(const Mp4BufferedAtom &moov)
{
    for (const Mp4Atom &trak : moov.children()) {
        if (trak.type() != u"trak")
            continue;
        const Mp4Atom *mdia = nullptr;
        const Mp4Atom *stbl = goProStblOf(trak, &mdia);
        const Mp4Atom *mdhd = mdia ? mdia->child(u"mdhd") : nullptr;
        if (!mdhd || !stbl || !mp4IsGpmd(stbl->child(u"stsd")))
            continue;
        GpmdTrack track;
        track.timescale = goProMdhdTimescale(*mdhd);
        if (track.timescale == 0)
            continue;
        track.sampleDurations = goProTimeToSamples(stbl->child(u"stts"));
        track.sampleSizes = goProSampleSizes(stbl->child(u"stsz"));
        // co64 wins when both boxes exist; an empty co64 does not fall back to stco.
        if (const Mp4Atom *co64 = stbl->child(u"co64"))
            track.chunkOffsets = goProChunkOffsets(co64, true);
        else
            track.chunkOffsets = goProChunkOffsets(stbl->child(u"stco"), false);
        track.sampleToChunks = goProSampleToChunks(stbl->child(u"stsc"));
        if (track.sampleDurations.empty() || track.sampleSizes.empty() || track.chunkOffsets.empty()
            || track.sampleToChunks.empty())
            continue;
        return track;
    }
    return std::nullopt;
}

} // namespace quintrel

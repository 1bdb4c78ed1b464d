// The sample-table walk of a metadata track on hostile bytes: the input is taken as a moov
// payload; the chosen track's tables must respect their cap and lay out no more samples than
// its size table holds.

#include "quintrel_core/features/video_sync/data/gpmd_track.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const quintrel::Mp4BufferedAtom moov(QStringLiteral("moov"),
                                         QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    (void)quintrel::mp4HasGpmdTrack(moov);
    const auto track = quintrel::mp4FindGpmdTrack(moov);
    if (!track)
        return 0;
    const qsizetype cap = quintrel::kGoProGpsTableCap;
    if (qsizetype(track->sampleDurations.size()) > cap || qsizetype(track->sampleSizes.size()) > cap
        || qsizetype(track->chunkOffsets.size()) > cap || qsizetype(track->sampleToChunks.size()) > cap
        || track->timescale == 0)
        __builtin_trap();
    if (track->samples().size() > track->sampleSizes.size())
        __builtin_trap();
    return 0;
}

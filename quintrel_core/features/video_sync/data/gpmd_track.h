#pragma once

// The sample tables of an MP4's `gpmd` timed-metadata track, read from an in-memory `moov`:
// every table is capped, and a damaged box gives an empty table rather than a read outside it.

#include "quintrel_core/features/session_video/data/mp4_boxes.h"

#include <optional>
#include <vector>

namespace quintrel {

inline constexpr qsizetype kGoProGpsTableCap = 100'000;

struct Mp4SampleToChunk {
    qint64 firstChunk = 0;
    qint64 samplesPerChunk = 0;
    bool operator==(const Mp4SampleToChunk &) const = default;
};

struct Mp4Sample {
    qint64 offset = 0;
    qint64 size = 0;
    qint64 decodeTime = 0;
    qint64 duration = 0;
    bool operator==(const Mp4Sample &) const = default;
};

// The chosen `gpmd` track: its clock and sample tables, each capped at kGoProGpsTableCap.
struct GpmdTrack {
    quint32 timescale = 0;
    std::vector<qint64> sampleDurations;
    std::vector<qint64> sampleSizes;
    std::vector<qint64> chunkOffsets;
    std::vector<Mp4SampleToChunk> sampleToChunks;

    // Where each sample lies in the file and when it plays, in chunk order.
    std::vector<Mp4Sample> samples() const;
};

// Whether an `stsd` box lists a `gpmd` sample entry.
bool mp4IsGpmd(const Mp4Atom *stsd);
bool mp4HasGpmdTrack(const Mp4BufferedAtom &moov);
// The first track that is `gpmd` with a clock and four non-empty tables.
std::optional<GpmdTrack> mp4FindGpmdTrack(const Mp4BufferedAtom &moov);

} // namespace quintrel

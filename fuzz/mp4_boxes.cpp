// The MP4 box reader on hostile bytes: the input is scanned as a whole file for its moov, and
// also taken as a moov payload itself, and every box and field of the tree is read. A box that
// leaves its parent's range traps.

#include "quintrel_core/features/session_video/data/mp4_boxes.h"
#include "quintrel_core/features/session_video/data/mp4_moov_fields.h"

#include <QtCore/QBuffer>

#include <cstddef>
#include <cstdint>

namespace {

void walk(const std::vector<quintrel::Mp4Atom> &atoms, qint64 begin, qint64 end, qint64 bufferSize)
{
    qint64 previousEnd = begin;
    for (const auto &atom : atoms) {
        if (atom.payloadStart() < previousEnd || atom.end() > end || atom.payloadStart() > atom.end()
            || atom.end() > bufferSize)
            __builtin_trap();
        previousEnd = atom.end();
        (void)atom.u32At(atom.payloadSize() - 4);
        (void)atom.u64At(atom.payloadSize() - 8);
        (void)quintrel::mp4FrameFromTkhd(atom);
        (void)quintrel::mp4TrackDurationUnits(atom);
        walk(atom.children(), atom.payloadStart(), atom.end(), bufferSize);
    }
}

void readAll(const quintrel::Mp4BufferedAtom &moov)
{
    walk(moov.children(), 0, moov.size(), moov.size());
    (void)quintrel::mp4MovieHeader(moov);
    (void)quintrel::mp4MovieDurationMicros(moov);
    (void)quintrel::mp4LargestTrackFrame(moov);
    (void)quintrel::mp4VideoTrackDuration(moov);
    (void)quintrel::mp4CreationTimeMs(moov);
    (void)quintrel::mp4FirmwareOf(moov);
    for (const auto &trak : moov.children()) {
        if (const auto *tkhd = trak.child(u"tkhd"))
            (void)quintrel::mp4IsVideoTrack(trak, *tkhd);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QBuffer device(&bytes);
        device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        qint64 oversized = -1;
        // A limit below the input exercises the oversized path as well.
        const qint64 limit = qint64(size) / 2;
        const auto moov = quintrel::readTopLevelMp4Atom(device, bytes.size(), limit, [&](qint64 n) { oversized = n; });
        if (moov) {
            if (moov->size() > limit)
                __builtin_trap();
            readAll(*moov);
        } else if (oversized >= 0 && oversized <= limit) {
            __builtin_trap();
        }
    }
    readAll(quintrel::Mp4BufferedAtom(QStringLiteral("moov"), bytes));
    return 0;
}

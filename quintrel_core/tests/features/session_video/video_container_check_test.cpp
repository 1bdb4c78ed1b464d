/*
 * Runs the container check over byte arrays held in memory and compares the reported fault with
 * the one expected. The inputs are one real camera clip, cut at several places, and small
 * hand-built MP4, RIFF, Matroska and transport stream data. Every case goes through the same
 * helper, so another format or kind of damage needs only a new table row.
 */
#include "quintrel_core/features/session_video/data/video_container_check.h"
#include "quintrel_core/tests/features/session_video/mp4_test_boxes.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QFile>

namespace quintrel {
namespace {

using namespace testing;

QByteArray sampleClip()
{
    QFile file(QString(QUINTREL_SAMPLES_DIR) + "/gopro/karma.mp4");
    // ASSERT_TRUE cannot be used in a function that returns a value. A clip that fails to open
    // comes back empty, and the size check in the test stops there.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

VideoContainerFault faultOf(QByteArray bytes)
{
    // QBuffer keeps a pointer to the array, so it works on the by-value parameter, which outlives
    // it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return videoContainerFaultOf(buffer, bytes.size());
}

TEST(VideoContainerCheck, TellsDamagedClipsFromWholeOnes)
{
    const QByteArray clip = sampleClip();
    ASSERT_GT(clip.size(), 1000);
    // The file ends with the 64 media bytes: dropping 10 cuts into them, dropping 70 also takes 6
    // bytes of the box header before them.
    const QByteArray moovFirst = mp4Join({mp4Box("ftyp", "isom"), mp4Box("moov", mp4Mvhd(0, 0, 1000, 5000)),
        mp4Box64("mdat", QByteArray(64, 'x'))});
    QByteArray ts(188 * 3, '\0');
    ts[0] = ts[188] = ts[376] = 0x47;
    // Each packet has 4 bytes in front here, so the sync bytes stand at 4 and 4 + 192 = 196.
    QByteArray m2ts(192 * 3, '\0');
    m2ts[4] = m2ts[196] = 0x47;
    // Literals with embedded zero bytes carry an explicit length, or QByteArray would end them at
    // the first zero.
    const struct {
        const char *what;
        QByteArray bytes;
        VideoContainerFault fault;
    } cases[] = {
        {"the whole camera clip", clip, VideoContainerFault::none},
        {"index first, 64-bit media box", moovFirst, VideoContainerFault::none},
        {"a last box that runs to the end (size 0)", mp4Join({mp4Box("ftyp", "isom"), mp4Box("moov", {}),
                                                          mp4U32(0) + QByteArray("mdat") + QByteArray(40, 'x')}),
            VideoContainerFault::none},
        {"its first third", clip.left(clip.size() / 3), VideoContainerFault::truncated},
        {"cut inside the index", clip.left(clip.size() - 100), VideoContainerFault::truncated},
        {"cut inside a box header", moovFirst.left(moovFirst.size() - 70), VideoContainerFault::truncated},
        {"index first, media cut off", moovFirst.left(moovFirst.size() - 10), VideoContainerFault::truncated},
        {"no index at all", mp4Join({mp4Box("ftyp", "isom"), mp4Box("mdat", QByteArray(32, 'x'))}),
            VideoContainerFault::truncated},
        {"a box smaller than its header", mp4Join({mp4Box("ftyp", "isom"), mp4U32(4) + QByteArray("moov")}),
            VideoContainerFault::truncated},
        {"zero bytes", QByteArray(), VideoContainerFault::empty},
        {"a text file", QByteArray("This is not a video, only a note.\n"), VideoContainerFault::notVideo},
        {"zeros", QByteArray(4096, '\0'), VideoContainerFault::notVideo},
        {"Matroska", QByteArray("\x1a\x45\xdf\xa3", 4) + QByteArray(60, '\0'), VideoContainerFault::none},
        {"AVI", QByteArray("RIFF\x10\0\0\0AVI LIST", 16), VideoContainerFault::none},
        {"a WAV file", QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16), VideoContainerFault::notVideo},
        {"MPEG transport stream", ts, VideoContainerFault::none},
        {"a camera's transport stream with time codes", m2ts, VideoContainerFault::none},
    };
    for (const auto &c : cases)
        EXPECT_EQ(faultOf(c.bytes), c.fault) << c.what;
}

} // namespace
} // namespace quintrel

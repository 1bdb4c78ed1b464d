/*
 * Pins the exact ffmpeg arguments and filter graphs that the export commands build, along with the
 * texts, encoder names and tile geometry around them. Commands are plain values: a test fills in
 * fields, often starting from plainChunk, and compares filterGraph or toArguments with literal
 * strings, so no process is started. Many checks slice the argument list by position, so an option
 * added or moved near the front shifts what they compare. Graph labels depend on the input order:
 * 0 is the clip, 1 the overlay pipe, then come the camera tile reads and after them the dissolves.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_camera_tiles.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_command.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_workspace.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_video_encoder.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(FfmpegLogTexts, FileNamesWithPercentSignsStayAsTheyAre)
{
    // The path holds both a %2 marker and a percent escape. Building the text with chained
    // QString::arg calls would let a later value replace the %2 inside the file name.
    const QString path = QStringLiteral("/v/lap %2 100%3A.mp4");
    FfmpegExportChunk chunk {.index = 4, .startMs = 10, .endMs = 20, .sourcePath = path, .sourceOffsetMs = 7};
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {FfmpegCameraTileWindow {path, 1, 2, 3}.toString(),
            QStringLiteral("FfmpegCameraTileWindow(/v/lap %2 100%3A.mp4 [1,2) @3)")},
        {chunk.toString(), QStringLiteral("FfmpegExportChunk(4, 10..20 <- /v/lap %2 100%3A.mp4@7)")},
        {FfmpegJoinDissolve {
             .path = path, .readStartMs = 1, .readLengthMs = 2, .atMs = 3, .fadeElapsedMs = 4, .fadeDurationMs = 5}
                .toString(),
            QStringLiteral("FfmpegJoinDissolve(/v/lap %2 100%3A.mp4@1+2 -> 3, fade 4/5)")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, c.expected);
}

TEST(FfmpegVideoEncoder, SecondsHaveThreeDecimalsAndNamesRoundTrip)
{
    EXPECT_EQ(ffmpegSeconds(250), QStringLiteral("0.250"));
    EXPECT_EQ(ffmpegSeconds(10'000), QStringLiteral("10.000"));
    EXPECT_EQ(ffmpegSeconds(12'345), QStringLiteral("12.345"));
    // A plain integer division of -5 by 1000 gives 0 and loses the sign, so small negative times
    // are a case of their own.
    EXPECT_EQ(ffmpegSeconds(-5), QStringLiteral("-0.005"));
    // The loop relies on x265 being the last enumerator and on the values running from 0 without
    // gaps. An encoder added after x265 is not covered until this bound moves.
    for (int i = 0; i <= static_cast<int>(FfmpegVideoEncoder::x265); ++i) {
        const auto encoder = static_cast<FfmpegVideoEncoder>(i);
        EXPECT_EQ(ffmpegEncoderNamed(ffmpegEncoderName(encoder)), encoder);
    }
    EXPECT_EQ(ffmpegEncoderCodec(FfmpegVideoEncoder::x265), FfmpegVideoCodec::hevc);
    EXPECT_EQ(ffmpegEncoderNamed(QStringLiteral("libvpx")), std::nullopt);
}

TEST(FfmpegVideoEncoder, TrialFailurePrefersTheEncodersOwnLines)
{
    const QString name = QStringLiteral("h264_nvenc");
    const QString own1 = QStringLiteral("[h264_nvenc @ 0x55d0] Cannot load libcuda.so.1");
    const QString own2 = QStringLiteral("[h264_nvenc @ 0x55d0] No capable devices found");
    const QString other = QStringLiteral("[vost#0:0 @ 0x1] Error while opening encoder");
    // The encoder's own line wins although another component's line comes first, and the bracketed
    // prefix with its address is stripped.
    EXPECT_EQ(encoderTrialFailure(name, {other, own1}, 1), QStringLiteral("Cannot load libcuda.so.1"));
    EXPECT_EQ(encoderTrialFailure(name, {own1, other, own2}, 1),
        QStringLiteral("Cannot load libcuda.so.1 / No capable devices found"));
    // Blank lines are skipped, and when the encoder wrote nothing itself another component's line
    // is used. With no lines at all, the exit code is the only reason left to give.
    EXPECT_EQ(
        encoderTrialFailure(name, {QStringLiteral("  "), other}, 1), QStringLiteral("Error while opening encoder"));
    EXPECT_EQ(encoderTrialFailure(name, {}, 1), QStringLiteral("exit 1"));
    // 240 characters is the longest text kept whole. One more and it is cut to 240 with an
    // ellipsis added, 241 characters in all.
    EXPECT_EQ(encoderTrialFailure(name, {QString(240, QLatin1Char('a'))}, 1), QString(240, QLatin1Char('a')));
    EXPECT_EQ(
        encoderTrialFailure(name, {QString(241, QLatin1Char('a'))}, 1), QString(240, QLatin1Char('a')) + QChar(0x2026));
}

// Base command for the tests below, whose literals depend on these numbers: the start of 5000 ms
// appears as -ss 5.000 and the length of 10'000 ms as trim=end=10.000. Audio, tiles, dissolves and
// turns stay at their defaults.
FfmpegExportCommand plainChunk()
{
    FfmpegExportCommand command;
    command.inputPath = QStringLiteral("/in/clip.mp4");
    command.outputPath = QStringLiteral("/out/chunk-0000.mp4");
    command.width = 1920;
    command.height = 1080;
    command.encoder = FfmpegVideoEncoder::x264;
    command.videoBitrate = QStringLiteral("20M");
    command.inputStartMs = 5000;
    command.durationMs = 10'000;
    return command;
}

TEST(FfmpegExportCommand, StackedOverlayRegionsAreCutOutAndBlendedInPlace)
{
    FfmpegExportCommand command = plainChunk();
    command.overlayPixels = FfmpegOverlayPixels::yuva420p;
    // The regions travel side by side in one smaller picture. The 400x300 region takes x 0 to 400
    // although it is passed second, and the 600x140 one takes x 400 to 1000, giving 1000x300. Each
    // is cropped out again and laid at its own place in the frame.
    command.overlayStack = FfmpegOverlayStack(1920, 1080, {QRect(40, 900, 600, 140), QRect(1500, 20, 400, 300)});
    EXPECT_EQ(command.filterGraph(),
        QStringLiteral("[0:v]scale=1920:1080[bg0];[1:v]tpad=stop_mode=clone:stop_duration=0.067,split=2[ov0][ov1];"
                       "[ov0]crop=w=400:h=300:x=0:y=0:exact=1[or0];[ov1]crop=w=600:h=140:x=400:y=0:exact=1[or1];"
                       "[bg0][or0]overlay=1500:20:format=yuv420:shortest=1[ovl0];"
                       "[ovl0][or1]overlay=40:900:format=yuv420:shortest=1,trim=end=10.000,format=yuv420p[vout]"));
    const QStringList args = command.toArguments();
    // The first ten arguments describe the clip, so the pipe input starts at index 10. Raw video
    // carries no header, so -s must match the packed size exactly or ffmpeg would split the byte
    // stream into frames at the wrong places.
    EXPECT_EQ(args.mid(10, 10),
        (QStringList {"-f", "rawvideo", "-pix_fmt", "yuva420p", "-s", "1000x300", "-r", "30", "-i", "pipe:0"}));
    // yuva420p has full-size luma and alpha planes and two chroma planes halved in both
    // directions: 600,000 + 150,000 = 750,000 bytes, against 5,184,000 for the whole frame.
    EXPECT_EQ(command.overlayFrameBytes(), 1000 * 300 * 2 + 2 * 500 * 150);

    // A single region fills the packed picture by itself, so there is nothing to split or crop and
    // a null filter merely carries the label on.
    command.overlayStack = FfmpegOverlayStack(1920, 1080, {QRect(40, 900, 600, 140)});
    EXPECT_TRUE(command.filterGraph().contains(
        QStringLiteral("[ov0]null[or0];[bg0][or0]overlay=40:900:format=yuv420:shortest=1,trim=end=10.000")));
    // the whole frame keeps the plain graph
    command.overlayStack = FfmpegOverlayStack(1920, 1080);
    EXPECT_TRUE(command.filterGraph().contains(QStringLiteral("[ov];[bg0][ov]overlay=0:0:")));
    EXPECT_EQ(command.overlayFrameBytes(), 1920 * 1080 * 2 + 2 * 960 * 540);
}

TEST(FfmpegExportCommand, PlainChunkArgumentsAndGraph)
{
    FfmpegExportCommand command = plainChunk();
    // The overlay blend ends with its shortest input. tpad repeats the last overlay frame for
    // 0.067 s, about two frames at 30 a second, so that the overlay does not run out just before
    // the background, and trim then sets the exact end.
    EXPECT_EQ(command.filterGraph(),
        QStringLiteral("[0:v]scale=1920:1080[bg0];[1:v]tpad=stop_mode=clone:stop_duration=0.067[ov];"
                       "[bg0][ov]overlay=0:0:format=yuv420:shortest=1,trim=end=10.000,format=yuv420p[vout]"));
    // The clip is read 250 ms past the chunk's 10 seconds, which leaves the graph enough frames to
    // reach its trim point.
    QStringList silent = command.toArguments();
    EXPECT_EQ(silent.mid(0, 10),
        (QStringList {
            "-hide_banner", "-loglevel", "error", "-y", "-ss", "5.000", "-t", "10.250", "-i", "/in/clip.mp4"}));
    EXPECT_EQ(silent.mid(10, 10),
        (QStringList {"-f", "rawvideo", "-pix_fmt", "rgba", "-s", "1920x1080", "-r", "30", "-i", "pipe:0"}));
    EXPECT_EQ(silent.mid(silent.size() - 2), (QStringList {"-an", "/out/chunk-0000.mp4"}));
    EXPECT_FALSE(silent.contains(QStringLiteral("0:a:0?")));
    // The one -t is the input limit. A silent chunk is cut by the graph's trim, while the version
    // with sound needs a second -t on the output, because copied audio does not pass through the
    // graph.
    EXPECT_EQ(silent.count(QStringLiteral("-t")), 1);

    command.withAudio = true;
    command.encoder = FfmpegVideoEncoder::x265;
    command.videoBitrate = QStringLiteral("12M");
    const QStringList sound = command.toArguments();
    // Matches the separate argument after -map; the graph string also ends in [vout], but indexOf
    // on a list compares whole elements.
    const qsizetype map = sound.indexOf(QStringLiteral("[vout]"));
    // The question mark makes the audio map optional, so a clip without sound still encodes. The
    // hvc1 tag goes with the HEVC encoder, as some players do not open HEVC in MP4 under another
    // tag.
    EXPECT_EQ(sound.mid(map + 1, 16),
        (QStringList {"-map", "0:a:0?", "-fps_mode", "vfr", "-enc_time_base", "1/60000", "-t", "10.000", "-c:v",
            "libx265", "-tag:v", "hvc1", "-b:v", "12M", "-color_primaries", "bt709"}));
    EXPECT_EQ(sound.mid(sound.size() - 3), (QStringList {"-c:a", "copy", "/out/chunk-0000.mp4"}));
    command.frameRate = 29.97;
    EXPECT_TRUE(command.toArguments().contains(QStringLiteral("29.97")));
    EXPECT_FALSE(command.toArguments().contains(QStringLiteral("-threads:v")));
    // an encoder sharing the machine with another chunk's is held to its share
    command.encoderThreads = 4;
    const QStringList shared = command.toArguments();
    const qsizetype threads = shared.indexOf(QStringLiteral("-threads:v"));
    // Also guards the next line: a missing option gives index -1, which fails here before the
    // element after it is read.
    ASSERT_GT(threads, shared.indexOf(QStringLiteral("-c:v")));
    EXPECT_EQ(shared[threads + 1], QStringLiteral("4"));
}

TEST(FfmpegExportCommand, BackgroundTurnsAndFramingComeBeforeTheScale)
{
    struct Case {
        bool mirror;
        int turns;
        FfmpegBackgroundFraming framing;
        QString head;
    };
    // Mirroring comes before the turn, and turns count modulo 4, so 7 acts as 3 and becomes a
    // single counterclockwise transpose. Zoom 2 keeps half of each side, centred at 0.25. A
    // horizontal shift of 0.5 moves that crop to the left edge at 0, and 0.9 stops at the same
    // edge. A zoom below 1 leaves the frame uncropped.
    const QList<Case> cases {
        {true, 1, {}, QStringLiteral("[0:v]hflip,transpose=clock,scale=1920:1080[bg0]")},
        {false, 2, {}, QStringLiteral("[0:v]hflip,vflip,scale=1920:1080[bg0]")},
        {false, 7, {}, QStringLiteral("[0:v]transpose=cclock,scale=1920:1080[bg0]")},
        {false, 0, {0.5, 0.0, 2.0},
            QStringLiteral(
                "[0:v]crop=w=iw*0.500000:h=ih*0.500000:x=iw*0.000000:y=ih*0.250000:exact=1,scale=1920:1080[bg0]")},
        {false, 0, {0.9, 0.0, 2.0},
            QStringLiteral(
                "[0:v]crop=w=iw*0.500000:h=ih*0.500000:x=iw*0.000000:y=ih*0.250000:exact=1,scale=1920:1080[bg0]")},
        {false, 0, {0.0, 0.0, 0.5}, QStringLiteral("[0:v]scale=1920:1080[bg0]")},
    };
    for (const Case &c : cases) {
        FfmpegExportCommand command = plainChunk();
        command.mirror = c.mirror;
        command.quarterTurns = c.turns;
        command.backgroundFraming = c.framing;
        EXPECT_EQ(command.filterGraph().section(QLatin1Char(';'), 0, 0), c.head) << c.turns;
    }
    FfmpegExportCommand letterbox = plainChunk();
    // A source of another shape is shrunk to fit inside the frame and centred on black, where the
    // plain scale would stretch it.
    letterbox.takesAnotherShape = true;
    EXPECT_TRUE(letterbox.filterGraph().startsWith(QStringLiteral(
        "[0:v]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:black[bg0]")));
}

TEST(FfmpegExportCommand, DissolvesThenTileReadsNumberInputsAndLabels)
{
    FfmpegExportCommand command = plainChunk();
    // Source time 1000 to 9000 ms lands at 0 in the chunk and ends at 8000, short of the chunk's
    // 10'000. The late read below lands at 8000 and ends exactly at 10'000.
    FfmpegCameraTileRead early {{QStringLiteral("/cam/a.mp4"), 1000, 9000, 0}, {}};
    early.framing = {0, 0, 1920, 1080, true, 400, 225, 0, 0, 400, 225, 10, 20};
    FfmpegCameraTileRead late {{QStringLiteral("/cam/b.mp4"), 0, 2000, 8000}, {}};
    late.framing = {420, 0, 1080, 1080, false, 400, 400, 0, 0, 400, 400, 10, 20};
    command.cameraTiles = {{false, 0, {early, late}}};
    // Joins a fade that is already half over: 500 of its 1000 ms have elapsed. Shifting the
    // timestamps by 0.500 s before the fade filter makes the first frame half transparent, and the
    // second setpts moves the frames back to their place at 0. Listing the same dissolve twice
    // still opens two inputs, 4 and 5.
    FfmpegJoinDissolve fade {QStringLiteral("/in/prev.mp4"), 59'500, 500, 0, 500, 1000, {}, false};
    command.joinDissolves = {fade, fade};
    const QString graph = command.filterGraph();
    EXPECT_TRUE(graph.contains(QStringLiteral(";[4:v]setpts=PTS-STARTPTS+0.500/TB,scale=1920:1080,format=yuva420p,"
                                              "fade=t=out:st=0:d=1.000:alpha=1,setpts=PTS-STARTPTS+0.000/TB[j0]")));
    // Inputs are numbered tiles first, but layers are blended dissolves first: j0 and j1 produce
    // bg1 and bg2, the two tile reads bg3 and bg4, and the overlay goes on top. eof_action=pass
    // lets the background through once a read has ended.
    EXPECT_TRUE(graph.contains(QStringLiteral(";[bg0][j0]overlay=0:0:format=auto:eof_action=pass[bg1]")));
    EXPECT_TRUE(graph.contains(QStringLiteral(";[5:v]")));
    EXPECT_TRUE(graph.contains(QStringLiteral(";[2:v]setpts=PTS-STARTPTS+0.000/TB,scale=w=400:h=225[t0_0]")));
    // The early read is marked as using the whole frame and gets no crop filter, while this one is
    // cropped to its 1080x1080 square before scaling.
    EXPECT_TRUE(graph.contains(QStringLiteral(
        ";[3:v]setpts=PTS-STARTPTS+8.000/TB,crop=w=1080:h=1080:x=420:y=0:exact=1,scale=w=400:h=400[t0_1]")));
    EXPECT_TRUE(graph.contains(QStringLiteral("[bg3][t0_1]overlay=x=10:y=20:format=auto:eof_action=pass[bg4]")));
    EXPECT_TRUE(graph.contains(QStringLiteral(";[bg4][ov]overlay=0:0")));

    const QStringList args = command.toArguments();
    // a read that ends before the chunk's end gets its own length; one that reaches it 250 ms more
    const qsizetype a = args.indexOf(QStringLiteral("/cam/a.mp4"));
    EXPECT_EQ(args.mid(a - 4, 4), (QStringList {"1.000", "-t", "8.000", "-i"}));
    const qsizetype b = args.indexOf(QStringLiteral("/cam/b.mp4"));
    EXPECT_EQ(args.mid(b - 2, 2), (QStringList {"2.250", "-i"}));
}

TEST(FfmpegExportCommand, JoinAndAudioPartArguments)
{
    // The -ss and -t stand before the second -i, so they seek within the audio mix and leave the
    // joined video alone. -safe 0 lets the concat list name absolute paths.
    FfmpegConcatCommand join {FfmpegVideoCodec::h264, QStringLiteral("/w/chunks.txt"), QStringLiteral("/a/mix.m4a"),
        QStringLiteral("/o/out.mp4"), 1500, 20'000, std::nullopt, true};
    EXPECT_EQ(join.toArguments(),
        (QStringList {"-hide_banner", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i", "/w/chunks.txt",
            "-ss", "1.500", "-t", "20.000", "-i", "/a/mix.m4a", "-map", "0:v:0", "-map", "1:a:0?", "-c", "copy",
            "/o/out.mp4"}));
    // Once set, the list of audio parts takes the place of the mixed file, which is still filled
    // in, and is read from its start without a seek.
    join.splitAudioListPath = QStringLiteral("/w/audio.txt");
    join.codec = FfmpegVideoCodec::hevc;
    const QStringList split = join.toArguments();
    EXPECT_EQ(split.mid(10, 6), (QStringList {"-f", "concat", "-safe", "0", "-i", "/w/audio.txt"}));
    EXPECT_EQ(split.mid(split.size() - 3), (QStringList {"-tag:v", "hvc1", "/o/out.mp4"}));
    // Turning audio off drops the second input and its map, even though both audio paths are still
    // set.
    join.withAudio = false;
    EXPECT_EQ(
        join.toArguments().mid(10), (QStringList {"-map", "0:v:0", "-c", "copy", "-tag:v", "hvc1", "/o/out.mp4"}));

    // Here -ss and -t follow the input and act as output options, unlike in the join, where they
    // precede the input they cut.
    const FfmpegAudioPartCommand part {QStringLiteral("/in/a.mp4"), QStringLiteral("/w/a.m4a"), 250, 4000};
    EXPECT_EQ(part.toArguments(),
        (QStringList {"-hide_banner", "-loglevel", "error", "-y", "-i", "/in/a.mp4", "-ss", "0.250", "-t", "4.000",
            "-map", "0:a:0?", "-c", "copy", "/w/a.m4a"}));
}

TEST(FfmpegCameraTiles, FramingCoversContainsAndTurns)
{
    // To cover a square tile, the 1920x1080 source gives up its sides: a 1080 square starting at
    // (1920 - 1080) / 2 = 420, scaled to 400x400 and placed at 100,50.
    const auto cover = cameraTileFraming(400, 400, 100, 50, CameraOverlayFit::cover, 1920, 1080, 0, 0, 1, false, 0);
    ASSERT_TRUE(cover);
    EXPECT_EQ(*cover, (FfmpegCameraTileFraming {420, 0, 1080, 1080, false, 400, 400, 0, 0, 400, 400, 100, 50}));

    // Contained in the same tile, the picture is 400 x 1080/1920 = 225 high, and the 87.5 rows
    // left above it round to 88. The crop leaves out the top two rows and runs to the bottom edge,
    // 2 + 1078 = 1080, so it does not count as whole.
    const auto contain = cameraTileFraming(400, 400, 0, 0, CameraOverlayFit::contain, 1920, 1080, 0, 0, 1, false, 0);
    ASSERT_TRUE(contain);
    EXPECT_EQ(contain->cropY, 2);
    EXPECT_EQ(contain->cropHeight, 1078);
    EXPECT_EQ(contain->cropWidth, 1920);
    EXPECT_FALSE(contain->whole);
    EXPECT_EQ(contain->trimWidth, 400);
    EXPECT_EQ(contain->trimHeight, 225);
    EXPECT_EQ(contain->atY, 88);

    // a quarter turn: the crop is given in the stored frame
    const auto turned = cameraTileFraming(400, 225, 0, 0, CameraOverlayFit::cover, 1920, 1080, 0, 0, 1, false, 1);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->cropWidth, 1920);
    EXPECT_EQ(turned->cropHeight, 1080);
    EXPECT_TRUE(turned->whole);
    EXPECT_EQ(turned->scaledWidth, 225);
    EXPECT_EQ(turned->scaledHeight, 400);

    // The shift of 0.3 matters: a centred crop from 420 to 1500 is its own mirror image, so a
    // mirror flag that did nothing would go unnoticed. Off centre, the mirrored crop must start as
    // far from the left as the plain one ends from the right.
    const auto mirrored = cameraTileFraming(400, 400, 0, 0, CameraOverlayFit::cover, 1920, 1080, 0.3, 0, 1, true, 0);
    const auto plain = cameraTileFraming(400, 400, 0, 0, CameraOverlayFit::cover, 1920, 1080, 0.3, 0, 1, false, 0);
    ASSERT_TRUE(mirrored && plain);
    EXPECT_EQ(mirrored->cropX, 1920 - (plain->cropX + plain->cropWidth));

    // A tile or source with a zero side yields no framing at all, so callers have to check the
    // result before using it.
    EXPECT_FALSE(cameraTileFraming(0, 400, 0, 0, CameraOverlayFit::cover, 1920, 1080, 0, 0, 1, false, 0));
    EXPECT_FALSE(cameraTileFraming(400, 400, 0, 0, CameraOverlayFit::cover, 0, 1080, 0, 0, 1, false, 0));
}

} // namespace
} // namespace quintrel

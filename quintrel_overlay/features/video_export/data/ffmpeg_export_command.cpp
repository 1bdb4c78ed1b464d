/*
 * Builds the argument lists for three ffmpeg runs: composing an export from footage, piped overlay
 * frames, camera tiles and dissolves, joining finished parts, and cutting out a piece of audio.
 * Nothing is started here; the methods only turn fields into text, with times held in milliseconds
 * until ffmpegSeconds() writes them. For the export, toArguments() and filterGraph() must agree on
 * input numbers: 0 is the footage, 1 the overlay pipe, then come the tile reads and last the
 * dissolves. A change to the order of inputs in one has to be made in the other.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_command.h"

#include "quintrel_core/features/video_overlay/domain/camera_tile_framing.h"
#include "quintrel_core/platform/ffmpeg_process.h"
#include "quintrel_core/platform/number_text.h"

#include <cmath>

namespace quintrel {

namespace {

// The mirror comes before the turn, and swapping them would give a different picture for quarter
// turns.
QStringList ffmpegOrientFilters(bool mirror, int quarterTurns)
{
    QStringList filters;
    if (mirror)
        filters << QStringLiteral("hflip");
    // The remainder keeps its sign in C++, so 4 is added and the remainder taken again: -1 becomes
    // 3 and turns counter-clockwise, 5 becomes 1.
    switch (((quarterTurns % 4) + 4) % 4) {
    case 1:
        filters << QStringLiteral("transpose=clock");
        break;
    case 2:
        filters << QStringLiteral("hflip") << QStringLiteral("vflip");
        break;
    case 3:
        filters << QStringLiteral("transpose=cclock");
        break;
    default:
        break;
    }
    return filters;
}

QStringList ffmpegBackgroundFramingFilters(const FfmpegBackgroundFraming &framing)
{
    // Clamping against a 1 by 1 square keeps pan and zoom as fractions of the frame, which the
    // filter multiplies by iw and ih, so the source size need not be known.
    const CameraTileFootageFit square {1.0, 1.0, CameraOverlayFit::cover};
    const CameraTileFraming clamped = square.clamp({framing.panX, framing.panY, framing.zoomScale});
    // Neutral framing adds no filter at all.
    if (clamped.panX == 0.0 && clamped.panY == 0.0 && clamped.zoomScale == 1.0)
        return {};
    // The share of the frame that stays visible. If clamping leaves zoom 2 and panX 0.1, a is 0.5
    // and the left edge is 0.25 - 0.05 = 0.2, so the crop is half the width, starting at a fifth
    // of it. A positive pan moves the window left and the picture right.
    const double a = 1.0 / clamped.zoomScale;
    const auto six = [](double value) { return fixedDouble(value, 6); };
    return {QStringLiteral("crop=w=iw*") + six(a) + QStringLiteral(":h=ih*") + six(a) + QStringLiteral(":x=iw*")
        + six((1.0 - a) / 2.0 - clamped.panX * a) + QStringLiteral(":y=ih*") + six((1.0 - a) / 2.0 - clamped.panY * a)
        + QStringLiteral(":exact=1")};
}

// Restarts the clip's clock at zero, then shifts it. Dividing by TB turns seconds into ticks: 1500
// ms in a time base of 1/60000 adds 90000.
QString ffmpegSetPts(qint64 offsetMs)
{
    return QStringLiteral("setpts=PTS-STARTPTS+") + ffmpegSeconds(offsetMs) + QStringLiteral("/TB");
}

// Without exact=1 ffmpeg rounds the crop to the chroma grid of subsampled video, which would move
// odd positions and sizes.
QString ffmpegCrop(int w, int h, int x, int y)
{
    return QStringLiteral("crop=w=%1:h=%2:x=%3:y=%4:exact=1").arg(w).arg(h).arg(x).arg(y);
}

} // namespace

QString ffmpegOverlayPixelFormatName(FfmpegOverlayPixels pixels)
{
    return pixels == FfmpegOverlayPixels::yuva420p ? QStringLiteral("yuva420p") : QStringLiteral("rgba");
}

// Size of one raw frame. At 1920x1080 rgba takes 8294400 bytes and yuva420p 4147200 + 2 * 518400 =
// 5184000. Chroma sides round up, so a 3x3 yuva420p frame takes 18 + 2 * 4 = 26 bytes. The width
// is widened before multiplying, so the area is not computed in int.
qsizetype ffmpegOverlayFrameBytes(FfmpegOverlayPixels pixels, int width, int height)
{
    const qsizetype area = qsizetype(width) * height;
    if (pixels == FfmpegOverlayPixels::rgba)
        return area * 4;
    // full-size luma and alpha, quarter-size chroma planes
    return area * 2 + 2 * (qsizetype((width + 1) / 2) * ((height + 1) / 2));
}

// Must match the size from overlayInputSize() and the pixel format: raw video has no frame
// markers, so a wrong count would shift every frame after the first.
qsizetype FfmpegExportCommand::overlayFrameBytes() const
{
    if (overlayStack && overlayPixels == FfmpegOverlayPixels::yuva420p)
        return ffmpegOverlayFrameBytes(overlayPixels, overlayStack->width(), overlayStack->height());
    return ffmpegOverlayFrameBytes(overlayPixels, width, height);
}

QString ffmpegFrameRateText(double frameRate)
{
    // Whole rates are written without decimals, 30.0 as 30, others with up to 15 digits, such as
    // 29.97. The finite check matters because infinity equals its own floor and cannot be cast to
    // an integer.
    if (std::isfinite(frameRate) && frameRate == std::floor(frameRate))
        return QString::number(static_cast<qint64>(frameRate));
    return QString::number(frameRate, 'g', 15);
}

// Decides both the declared input size and the branch taken in filterGraph(), so the two cannot
// disagree about whether the overlay arrives as packed regions.
bool FfmpegExportCommand::stacked() const
{
    return overlayStack && overlayPixels == FfmpegOverlayPixels::yuva420p && !overlayStack->isWholeFrame();
}

QString FfmpegExportCommand::overlayInputSize() const
{
    if (stacked())
        return QStringLiteral("%1x%2").arg(overlayStack->width()).arg(overlayStack->height());
    return QStringLiteral("%1x%2").arg(width).arg(height);
}

QStringList FfmpegExportCommand::toArguments() const
{
    // With -y ffmpeg overwrites without asking; standard input carries the overlay frames and
    // could not answer.
    QStringList args {
        QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")};
    // Placed before -i, the seek and length apply to reading. The extra 250 ms keeps the footage
    // from running out before the end, and the graph's trim cuts the surplus off.
    args << QStringLiteral("-ss") << ffmpegSeconds(inputStartMs) << QStringLiteral("-t")
         << ffmpegSeconds(durationMs + 250) << QStringLiteral("-i") << inputPath;
    // Raw frames carry no header, so format, size and rate must all stand before this input.
    args << QStringLiteral("-f") << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt")
         << ffmpegOverlayPixelFormatName(overlayPixels) << QStringLiteral("-s") << overlayInputSize()
         << QStringLiteral("-r") << ffmpegFrameRateText(frameRate) << QStringLiteral("-i") << QStringLiteral("pipe:0");
    for (const FfmpegCameraTile &tile : cameraTiles) {
        for (const FfmpegCameraTileRead &read : tile.reads) {
            const qint64 length = read.window.endMs - read.window.startMs;
            // Only a read that reaches the end of the export gets the surplus. With a duration of
            // 5000, one at 4000 with length 1000 reads 1250 ms; with length 500 it reads exactly
            // 500, as more would keep the tile on screen too long.
            const qint64 extra = read.window.atMs + length >= durationMs ? 250 : 0;
            args << QStringLiteral("-ss") << ffmpegSeconds(read.window.startMs) << QStringLiteral("-t")
                 << ffmpegSeconds(length + extra) << QStringLiteral("-i") << read.window.path;
        }
    }
    for (const FfmpegJoinDissolve &dissolve : joinDissolves) {
        const qint64 extra = dissolve.atMs + dissolve.readLengthMs >= durationMs ? 250 : 0;
        args << QStringLiteral("-ss") << ffmpegSeconds(dissolve.readStartMs) << QStringLiteral("-t")
             << ffmpegSeconds(dissolve.readLengthMs + extra) << QStringLiteral("-i") << dissolve.path;
    }
    args << QStringLiteral("-filter_complex") << filterGraph() << QStringLiteral("-map") << QStringLiteral("[vout]");
    // The question mark makes the audio optional, so footage without a sound track does not fail
    // the run.
    if (withAudio)
        args << QStringLiteral("-map") << QStringLiteral("0:a:0?");
    // Frames keep their own timestamps instead of being repeated or dropped to a constant rate. In
    // ticks of 1/60000 a frame at 60 per second lasts 1000 and one at 30000/1001 lasts 2002, both
    // whole numbers.
    args << QStringLiteral("-fps_mode") << QStringLiteral("vfr") << QStringLiteral("-enc_time_base")
         << QStringLiteral("1/60000");
    // The copied audio bypasses the filter graph and its trim, so the output length has to be
    // limited here.
    if (withAudio)
        args << QStringLiteral("-t") << ffmpegSeconds(durationMs);
    args << QStringLiteral("-c:v") << ffmpegEncoderName(encoder);
    // Zero or less leaves the thread count to ffmpeg.
    if (encoderThreads > 0)
        args << QStringLiteral("-threads:v") << QString::number(encoderThreads);
    // Apple players expect HEVC in MP4 under the hvc1 tag and may refuse ffmpeg's default, hev1.
    if (ffmpegEncoderCodec(encoder) == FfmpegVideoCodec::hevc)
        args << QStringLiteral("-tag:v") << QStringLiteral("hvc1");
    args << QStringLiteral("-b:v") << videoBitrate;
    args << QStringLiteral("-color_primaries") << QStringLiteral("bt709") << QStringLiteral("-color_trc")
         << QStringLiteral("bt709") << QStringLiteral("-colorspace") << QStringLiteral("bt709");
    if (withAudio)
        args << QStringLiteral("-c:a") << QStringLiteral("copy");
    else
        args << QStringLiteral("-an");
    args << outputPath;
    return args;
}

QString FfmpegExportCommand::filterGraph() const
{
    // With letterbox the picture keeps its shape and gets black bars: a square source in 1920x1080
    // becomes 1080x1080 with 420 pixels on each side. Otherwise it is scaled straight to the
    // output size.
    const auto frameFilters = [this](bool letterbox) {
        const QString size = QStringLiteral("%1:%2").arg(width).arg(height);
        if (letterbox)
            return QStringList {
                QStringLiteral("scale=") + size + QStringLiteral(":force_original_aspect_ratio=decrease"),
                QStringLiteral("pad=") + size + QStringLiteral(":(ow-iw)/2:(oh-ih)/2:black")};
        return QStringList {QStringLiteral("scale=") + size};
    };

    // Turned first, so the framing crop acts on the upright picture, and scaled last, so the
    // result has the output size whatever was cropped.
    QStringList background = ffmpegOrientFilters(mirror, quarterTurns);
    background << ffmpegBackgroundFramingFilters(backgroundFraming) << frameFilters(takesAnotherShape);
    QString graph = QStringLiteral("[0:v]") + background.join(QLatin1Char(',')) + QStringLiteral("[bg0]");

    int running = 0;
    QString current = QStringLiteral("bg0");
    // Blends one layer over the picture so far and makes the result the base for the next, bg0 to
    // bg1 and so on. Order of calls is therefore stacking order. With eof_action=pass a layer that
    // has ended disappears instead of freezing on its last frame.
    const auto layOver = [&](const QString &label, const QString &position) {
        const QString next = QStringLiteral("bg") + QString::number(++running);
        graph += QStringLiteral(";[") + current + QStringLiteral("][") + label + QStringLiteral("]overlay=") + position
            + QStringLiteral(":format=auto:eof_action=pass[") + next + QLatin1Char(']');
        current = next;
    };

    // Dissolves are blended first, beneath the tiles, yet their inputs come after the tile reads,
    // so the reads are counted up front. With three reads the first dissolve is input 5.
    qsizetype tileReads = 0;
    for (const FfmpegCameraTile &tile : cameraTiles)
        tileReads += tile.reads.size();

    for (qsizetype i = 0; i < joinDissolves.size(); ++i) {
        const FfmpegJoinDissolve &dissolve = joinDissolves[i];
        // The clock is set twice. It first starts at the time already faded, so a fade of 500 ms
        // with 200 elapsed begins at 60 percent opacity; after the fade it moves to the clip's
        // place in the export. The yuva420p format supplies the alpha plane that the fade changes.
        QStringList filters {ffmpegSetPts(dissolve.fadeElapsedMs)};
        filters << ffmpegOrientFilters(dissolve.orientation.mirror, dissolve.orientation.quarterTurns)
                << ffmpegBackgroundFramingFilters(backgroundFraming) << frameFilters(dissolve.takesAnotherShape)
                << QStringLiteral("format=yuva420p")
                << QStringLiteral("fade=t=out:st=0:d=") + ffmpegSeconds(dissolve.fadeDurationMs)
                + QStringLiteral(":alpha=1")
                << ffmpegSetPts(dissolve.atMs);
        const QString label = QStringLiteral("j") + QString::number(i);
        graph += QStringLiteral(";[") + QString::number(2 + tileReads + i) + QStringLiteral(":v]")
            + filters.join(QLatin1Char(',')) + QLatin1Char('[') + label + QLatin1Char(']');
        layOver(label, QStringLiteral("0:0"));
    }

    qsizetype input = 2;
    for (qsizetype j = 0; j < cameraTiles.size(); ++j) {
        const FfmpegCameraTile &tile = cameraTiles[j];
        const bool sideways = (tile.quarterTurns & 1) != 0;
        for (qsizetype k = 0; k < tile.reads.size(); ++k) {
            const FfmpegCameraTileRead &read = tile.reads[k];
            const FfmpegCameraTileFraming &f = read.framing;
            QStringList filters {ffmpegSetPts(read.window.atMs)};
            if (!f.whole)
                filters << ffmpegCrop(f.cropWidth, f.cropHeight, f.cropX, f.cropY);
            // Scaling runs before the turn, so a sideways tile swaps its sides: to end at 320x180
            // it is scaled to 180x320.
            const int w = sideways ? f.scaledHeight : f.scaledWidth;
            const int h = sideways ? f.scaledWidth : f.scaledHeight;
            filters << QStringLiteral("scale=w=%1:h=%2").arg(w).arg(h);
            filters << ffmpegOrientFilters(tile.mirror, tile.quarterTurns);
            // Applied after the turn, in the coordinates of the scaled upright tile, and left out
            // when it would keep the whole picture.
            if (f.trimX != 0 || f.trimY != 0 || f.trimWidth != f.scaledWidth || f.trimHeight != f.scaledHeight)
                filters << ffmpegCrop(f.trimWidth, f.trimHeight, f.trimX, f.trimY);
            const QString label = QStringLiteral("t%1_%2").arg(j).arg(k);
            // Advances once per read, in the same nested order in which toArguments() adds the
            // inputs.
            graph += QStringLiteral(";[") + QString::number(input++) + QStringLiteral(":v]")
                + filters.join(QLatin1Char(',')) + QLatin1Char('[') + label + QLatin1Char(']');
            layOver(label, QStringLiteral("x=%1:y=%2").arg(f.atX).arg(f.atY));
        }
    }

    // Repeats the last overlay frame for 67 ms, so an overlay that ends slightly early does not
    // end the video through shortest=1.
    const QString padded = QStringLiteral(";[1:v]tpad=stop_mode=clone:stop_duration=") + ffmpegSeconds(67);
    // Without the last format libx264 keeps the overlay's full chroma and writes High 4:4:4,
    // which many players refuse.
    const QString ending
        = QStringLiteral(",trim=end=") + ffmpegSeconds(durationMs) + QStringLiteral(",format=yuv420p[vout]");
    if (!stacked()) {
        graph += padded + QStringLiteral("[ov]");
        graph += QStringLiteral(";[") + current + QStringLiteral("][ov]overlay=0:0:format=yuv420:shortest=1") + ending;
        return graph;
    }
    // each region is cut out of the stacked frame and blended at its place. The blends name
    // yuv420: left to choose, a chain of them settles on yuva420p for the background and
    // converts every frame to it and back, which costs more than the blends.
    const QList<QRect> &regions = overlayStack->regions();
    graph += padded;
    // A labelled stream can be consumed only once, so several regions need a split into as many
    // copies.
    if (regions.size() > 1) {
        graph += QStringLiteral(",split=") + QString::number(regions.size());
        for (qsizetype i = 0; i < regions.size(); ++i)
            graph += QStringLiteral("[ov%1]").arg(i);
    } else {
        graph += QStringLiteral("[ov0]");
    }
    for (qsizetype i = 0; i < regions.size(); ++i) {
        const QRect &region = regions[i];
        graph += QStringLiteral(";[ov%1]").arg(i);
        // A region as large as the stacked frame needs no crop; null passes it through, since the
        // chain must contain some filter.
        if (region.width() != overlayStack->width() || region.height() != overlayStack->height())
            graph += ffmpegCrop(
                region.width(), region.height(), overlayStack->stackedLeft(i), overlayStack->stackedTop(i));
        else
            graph += QStringLiteral("null");
        graph += QStringLiteral("[or%1]").arg(i);
    }
    // The crop used the region's place in the stacked frame; the overlay uses its place in the
    // export.
    for (qsizetype i = 0; i < regions.size(); ++i) {
        graph += QStringLiteral(";[") + current
            + QStringLiteral("][or%1]overlay=%2:%3:format=yuv420:shortest=1")
                  .arg(i)
                  .arg(regions[i].left())
                  .arg(regions[i].top());
        // The last blend gets no label, because the ending continues its chain with a comma. For
        // two regions, ovl0 links the first blend to the second, which runs on into vout.
        if (i + 1 < regions.size()) {
            current = QStringLiteral("ovl%1").arg(i);
            graph += QLatin1Char('[') + current + QLatin1Char(']');
        }
    }
    graph += ending;
    return graph;
}

QString FfmpegJoinDissolve::toString() const
{
    // Filling all the places in one arg() call keeps a percent marker in the path from being
    // replaced by a later value.
    return QStringLiteral("FfmpegJoinDissolve(%1@%2+%3 -> %4, fade %5/%6)")
        .arg(path, QString::number(readStartMs), QString::number(readLengthMs), QString::number(atMs),
            QString::number(fadeElapsedMs), QString::number(fadeDurationMs));
}

QStringList FfmpegConcatCommand::toArguments() const
{
    // The list may name absolute paths, which the concat reader rejects unless -safe is 0.
    QStringList args {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
        QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
        QStringLiteral("0"), QStringLiteral("-i"), listPath};
    // The sound comes either from one file, cut by an input seek, or from a second list of parts.
    // Both become input 1, so the mapping below serves either.
    if (withAudio && !splitAudioListPath) {
        args << QStringLiteral("-ss") << ffmpegSeconds(audioStartMs) << QStringLiteral("-t")
             << ffmpegSeconds(audioDurationMs) << QStringLiteral("-i") << audioPath;
    } else if (withAudio) {
        args << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-safe") << QStringLiteral("0")
             << QStringLiteral("-i") << *splitAudioListPath;
    }
    args << QStringLiteral("-map") << QStringLiteral("0:v:0");
    if (withAudio)
        args << QStringLiteral("-map") << QStringLiteral("1:a:0?");
    // Streams are copied without encoding, so the listed parts must share codec and parameters.
    args << QStringLiteral("-c") << QStringLiteral("copy");
    if (codec == FfmpegVideoCodec::hevc)
        args << QStringLiteral("-tag:v") << QStringLiteral("hvc1");
    args << outputPath;
    return args;
}

// ffmpeg reads from the beginning and discards everything up to startMs, so a late cut costs more
// time than the input seek in FfmpegConcatCommand.
QStringList FfmpegAudioPartCommand::toArguments() const
{
    // the seek after the input applies to the output, so the cut lands on the exact time
    return {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
        QStringLiteral("-i"), inputPath, QStringLiteral("-ss"), ffmpegSeconds(startMs), QStringLiteral("-t"),
        ffmpegSeconds(durationMs), QStringLiteral("-map"), QStringLiteral("0:a:0?"), QStringLiteral("-c"),
        QStringLiteral("copy"), outputPath};
}

} // namespace quintrel

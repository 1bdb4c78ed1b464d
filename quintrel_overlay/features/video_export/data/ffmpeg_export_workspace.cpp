/*
 * Plans an export as numbered chunks and manages the folder that holds them, so an interrupted
 * export can continue. The range functions cut the timeline into chunks, and joinDissolvesForChunk
 * works out which part of each cross-fade falls into one of them. A chunk is written under a
 * partial name and counts as finished once finalizeChunk has renamed it. bindFrameSize ties the
 * stored chunks to one frame size and clears them when it changes. The concat lists finally name
 * the pieces in order for ffmpeg to join.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_workspace.h"

#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/ffmpeg_process.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quintrel {

namespace {

QString concatQuoted(const QString &path)
{
    if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')))
        throw FfmpegExportWorkspaceError("A path with a line break cannot go into an ffmpeg concat list");
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral("file '") + quoted + QStringLiteral("'\n");
}

// A file that cannot be opened reads the same as an empty one, so callers need no separate check
// for a missing record.
QString readTrimmed(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace

QString exportIdentity(const SessionVideoExportJobMetadata &metadata, const QString &outputFileName,
                       int chunkFormatVersion)
{
    // Absent values stay in the list as empty strings so that each part keeps its position. The
    // zero character used to join them keeps neighbours apart: "a", "bc" and "ab", "c" hash
    // differently.
    QStringList parts{metadata.sessionId, sessionVideoExportTargetTypeName(metadata.targetType),
                      metadata.lapNumber ? QString::number(*metadata.lapNumber) : QString(),
                      metadata.sourceAssignmentKey.value_or(QString()), outputFileName};
    // Version 1 adds no part, so its identity depends on the job and file name alone. Any other
    // version changes the hash, and chunks of different formats end up under different identities.
    if (chunkFormatVersion != 1)
        parts << QStringLiteral("chunks-v") + QString::number(chunkFormatVersion);
    const QByteArray digest = QCryptographicHash::hash(parts.join(QChar(0)).toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(16));
}

QString FfmpegExportChunk::baseName() const
{
    return QStringLiteral("chunk-") + QStringLiteral("%1").arg(index, 3, 10, QLatin1Char('0'));
}

QString FfmpegExportChunk::toString() const
{
    QString text = QStringLiteral("FfmpegExportChunk(%1, %2..%3").arg(index).arg(startMs).arg(endMs);
    if (sourcePath)
        text += QStringLiteral(" <- %1@%2").arg(*sourcePath, QString::number(sourceOffsetMs.value_or(0)));
    return text + QLatin1Char(')');
}

QList<FfmpegExportChunk> chunkRanges(qint64 startMs, qint64 endMs, qint64 chunkMs, qint64 minimumMs)
{
    QList<FfmpegExportChunk> chunks;
    for (qint64 at = startMs; at < endMs; at += chunkMs) {
        const qint64 end = std::min(at + chunkMs, endMs);
        // With 0..20010, chunks of 10000 and a minimum of 17, the last 10 ms are too short and the
        // second chunk becomes 10000..20010. A whole range under the minimum has no chunk to join
        // and gives an empty list.
        if (end - at < minimumMs && !chunks.isEmpty()) {
            chunks.last().endMs = end;
            break;
        }
        if (end - at < minimumMs)
            break;
        chunks.append({int(chunks.size()), at, end});
    }
    return chunks;
}

QList<FfmpegExportChunk> primaryChunkRanges(qint64 minimumMs, const QList<FfmpegPrimaryVideoSource> &sources,
                                            qint64 chunkMs)
{
    QList<FfmpegExportChunk> chunks;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const FfmpegPrimaryVideoSource &source = sources[i];
        // Continuity is checked against the entry before, even if that one was too short to
        // produce chunks. The first entry may start at any output time.
        if (i > 0 && source.outputStartMs != sources[i - 1].outputEndMs)
            throw std::invalid_argument("sources: primary plan is not continuous: expected a file starting at "
                                        + std::to_string(sources[i - 1].outputEndMs));
        const qint64 length = source.outputEndMs - source.outputStartMs;
        // Both ranges must have the same length, because the offset below maps output time to file
        // time one to one.
        if (length < 1 || source.sourceEndMs - source.sourceStartMs != length || source.sourceStartMs < 0)
            throw std::invalid_argument("sources: primary plan entry has an empty or inconsistent range: "
                                        + source.path.toStdString());
        // The skipped stretch is missing from the video, so renderedPrimarySources applies the
        // same test to drop its sound. Both need the same minimumMs.
        if (length < minimumMs)
            continue;
        for (const FfmpegExportChunk &window : chunkRanges(source.outputStartMs, source.outputEndMs, chunkMs, minimumMs)) {
            FfmpegExportChunk chunk = window;
            // chunkRanges numbers from 0 for each source; file names come from the index, so it
            // has to run on across the whole plan.
            chunk.index = int(chunks.size());
            chunk.sourcePath = source.path;
            // For a source that starts at 5000 in its file and at 20000 in the output, the window
            // at 30000 reads from 15000.
            chunk.sourceOffsetMs = source.sourceStartMs + (window.startMs - source.outputStartMs);
            chunk.orientation = source.orientation;
            chunks.append(chunk);
        }
    }
    return chunks;
}

QList<FfmpegPrimaryVideoSource> renderedPrimarySources(const QList<FfmpegPrimaryVideoSource> &sources,
                                                       qint64 minimumMs)
{
    QList<FfmpegPrimaryVideoSource> rendered;
    for (const auto &source : sources) {
        if (source.outputEndMs - source.outputStartMs >= minimumMs)
            rendered.append(source);
    }
    return rendered;
}

bool cutTakesAnotherShape(const std::optional<FfmpegFrameSize> &size, int outputWidth, int outputHeight,
                          const std::optional<FfmpegOrientation> &orientation)
{
    // An unknown size or orientation counts as the same shape.
    if (!size || !orientation || size->sourceWidth <= 0 || size->sourceHeight <= 0 || outputWidth <= 0
        || outputHeight <= 0)
        return false;
    // A 1920 × 1080 file turned once has the ratio 0.5625, far from 1.778 for a 1920 × 1080
    // output. The tolerance of 0.01 absorbs sides rounded to even numbers: 1214 × 2160 is 0.5620
    // and still matches 0.5625.
    const bool sideways = (orientation->quarterTurns & 1) != 0;
    const double fileRatio = sideways ? double(size->sourceHeight) / size->sourceWidth
                                      : double(size->sourceWidth) / size->sourceHeight;
    return std::abs(fileRatio - double(outputWidth) / outputHeight) >= 0.01;
}

QList<FfmpegJoinDissolve> joinDissolvesForChunk(const FfmpegExportChunk &chunk, const QMap<QString, qint64> &joinLengthsMs,
                                                const QMap<QString, FfmpegFrameSize> &cutSizes, int outputWidth,
                                                int outputHeight, const QList<FfmpegJoinTransition> &transitions)
{
    QList<FfmpegJoinDissolve> dissolves;
    for (const FfmpegJoinTransition &join : transitions) {
        // A fade can cross a chunk border. One at 9800 lasting 500 gives the chunk 0..10000 its
        // first 200 ms and the chunk 10000..20000 the other 300. The second part reads the file
        // 200 ms further on and passes on 200 as the time already elapsed, with the full 500 as
        // duration, so the fade continues instead of restarting.
        const qint64 windowStart = std::max(chunk.startMs, join.atMs);
        const qint64 windowEnd = std::min(join.atMs + join.durationMs, chunk.endMs);
        if (join.durationMs <= 0 || windowEnd <= windowStart)
            continue;
        const auto length = joinLengthsMs.constFind(join.path);
        if (length == joinLengthsMs.cend())
            continue;
        const qint64 readStart = join.sourceMs + (windowStart - join.atMs);
        // The outgoing file may end before the fade does; the read stops at its known length, and
        // a window with nothing left to read gets no fade.
        const qint64 readEnd = std::min(*length, readStart + (windowEnd - windowStart));
        if (readStart < 0 || readStart >= readEnd)
            continue;
        const auto size = cutSizes.constFind(join.path);
        dissolves.append({join.path, readStart, readEnd - readStart, windowStart - chunk.startMs,
                          windowStart - join.atMs, join.durationMs, join.orientation,
                          cutTakesAnotherShape(size == cutSizes.cend() ? std::nullopt : std::optional(*size),
                                               outputWidth, outputHeight, join.orientation)});
    }
    return dissolves;
}

// The path is made absolute once, so a later change of the working directory does not move the
// workspace.
FfmpegExportWorkspace::FfmpegExportWorkspace(QString directory)
    : m_directory(QFileInfo(directory).absoluteFilePath())
{
}

QString FfmpegExportWorkspace::chunksDirectory() const { return m_directory + QStringLiteral("/chunks"); }
QString FfmpegExportWorkspace::concatListFile() const { return m_directory + QStringLiteral("/chunks.txt"); }
QString FfmpegExportWorkspace::audioConcatListFile() const { return m_directory + QStringLiteral("/audio.txt"); }
// This record and the frame size lie inside the chunks folder, so deleteChunks removes them
// together with the chunks they describe.
QString FfmpegExportWorkspace::encoderFile() const { return chunksDirectory() + QStringLiteral("/encoder.txt"); }
QString FfmpegExportWorkspace::frameSizeFile() const { return chunksDirectory() + QStringLiteral("/frame-size.txt"); }

QString FfmpegExportWorkspace::partialChunkFile(const FfmpegExportChunk &chunk) const
{
    return chunksDirectory() + QLatin1Char('/') + chunk.baseName() + QStringLiteral(".partial.mp4");
}

QString FfmpegExportWorkspace::chunkFile(const FfmpegExportChunk &chunk) const
{
    return chunksDirectory() + QLatin1Char('/') + chunk.baseName() + QStringLiteral(".mp4");
}

QString FfmpegExportWorkspace::audioPartFile(int index) const
{
    return chunksDirectory() + QStringLiteral("/audio-%1.m4a").arg(index, 3, 10, QLatin1Char('0'));
}

QString FfmpegExportWorkspace::outputFile(const QString &name) const
{
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        throw FfmpegExportWorkspaceError("The export file name is not a plain file name");
    return m_directory + QLatin1Char('/') + name;
}

void FfmpegExportWorkspace::ensureCreated() const
{
    if (!QDir().mkpath(chunksDirectory()))
        throw FfmpegExportWorkspaceError("Could not create the export working folder");
}

void FfmpegExportWorkspace::deleteChunks() const
{
    QDir(chunksDirectory()).removeRecursively();
    QFile::remove(concatListFile());
    QFile::remove(audioConcatListFile());
}

void FfmpegExportWorkspace::deletePartials(const QString &outputPath) const
{
    QDirIterator entries(chunksDirectory(), {QStringLiteral("*.partial.mp4")}, QDir::Files);
    while (entries.hasNext())
        QFile::remove(entries.next());
    // The unfinished joined file lies next to the output, outside the chunks folder, so the scan
    // above does not reach it.
    QFile::remove(outputPath + QStringLiteral(".partial.mp4"));
}

void FfmpegExportWorkspace::finalizeChunk(const FfmpegExportChunk &chunk) const
{
    // QFile::rename does not replace an existing file, so an older chunk of the same index has to
    // go first.
    QFile::remove(chunkFile(chunk));
    if (!QFile::rename(partialChunkFile(chunk), chunkFile(chunk)))
        throw FfmpegExportWorkspaceError("Could not finalize an export chunk");
}

void FfmpegExportWorkspace::recordEncoder(FfmpegVideoEncoder encoder) const
{
    writeFileAtomically(encoderFile(), ffmpegEncoderName(encoder).toUtf8());
}

std::optional<FfmpegVideoEncoder> FfmpegExportWorkspace::recordedEncoder() const
{
    return ffmpegEncoderNamed(readTrimmed(encoderFile()));
}

bool FfmpegExportWorkspace::bindFrameSize(int width, int height) const
{
    const QString expected = QStringLiteral("%1x%2").arg(width).arg(height);
    // A missing size record is treated like a different size, since nothing then tells what size
    // the stored chunks have.
    if (QFileInfo::exists(frameSizeFile()) && readTrimmed(frameSizeFile()) == expected)
        return false;
    bool discarded = false;
    // The pattern also matches *.partial.mp4, so a leftover partial alone is enough to clear the
    // folder and return true.
    QDirIterator entries(chunksDirectory(), {QStringLiteral("*.mp4")}, QDir::Files);
    if (entries.hasNext()) {
        deleteChunks();
        discarded = true;
    }
    // deleteChunks removes the folder itself, so it must exist again before the size is written.
    // The recorded encoder is gone as well at this point.
    ensureCreated();
    writeFileAtomically(frameSizeFile(), expected.toUtf8());
    return discarded;
}

bool FfmpegExportWorkspace::isChunkFinalized(const FfmpegExportChunk &chunk) const
{
    const std::filesystem::path path(QFile::encodeName(chunkFile(chunk)).toStdString());
    std::error_code error;
    // A file that is simply absent sets no error here. Other failures, such as a denied folder,
    // do, and throwing keeps them from passing as an unfinished chunk.
    const bool exists = std::filesystem::exists(path, error);
    if (error)
        throw std::filesystem::filesystem_error("Cannot check existence of file", path, error);
    return exists;
}

void FfmpegExportWorkspace::discardChunk(const FfmpegExportChunk &chunk) const
{
    QFile::remove(chunkFile(chunk));
}

int FfmpegExportWorkspace::finalizedChunkCount(const QList<FfmpegExportChunk> &chunks) const
{
    int count = 0;
    for (const FfmpegExportChunk &chunk : chunks) {
        // Counting stops at the first gap: with chunks 0, 1 and 3 finished the result is 2.
        if (!isChunkFinalized(chunk))
            break;
        ++count;
    }
    return count;
}

QString chunkConcatList(const QList<FfmpegExportChunk> &chunks,
                        const std::function<QString(const FfmpegExportChunk &)> &pathOf)
{
    QString list;
    for (const FfmpegExportChunk &chunk : chunks) {
        list += concatQuoted(pathOf(chunk));
        list += QStringLiteral("inpoint 0.000\n");
        // The planned length, not the one stored in the file, decides where the next chunk starts,
        // so small deviations in encoded length do not add up over the export.
        list += QStringLiteral("duration ") + ffmpegSeconds(chunk.endMs - chunk.startMs) + QLatin1Char('\n');
    }
    return list;
}

// No durations are given here, so each part follows at the end of the one before it.
QString audioConcatList(const QStringList &paths)
{
    QString list;
    for (const QString &path : paths)
        list += concatQuoted(path);
    return list;
}

} // namespace quintrel

#pragma once

#include "quintrel_overlay/features/video_export/data/ffmpeg_export_command.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_driver.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_video_encoder.h"

#include "quintrel_core/features/video_export/domain/session_video_export_job.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace quintrel {

struct FfmpegExportChunk {
    int index = 0;
    qint64 startMs = 0;
    qint64 endMs = 0;
    // set for a chunk of a plan of several files
    std::optional<QString> sourcePath;
    std::optional<qint64> sourceOffsetMs;
    std::optional<FfmpegOrientation> orientation;

    // "chunk-007"; index 1000 gives "chunk-1000".
    QString baseName() const;
    // "FfmpegExportChunk(2, 10000..20000)", with " <- path@offset" for a chunk of one file of several.
    QString toString() const;
    bool operator==(const FfmpegExportChunk &) const = default;
};

// Consecutive chunks of chunkMs from startMs to endMs; a last remainder under minimumMs joins
// the chunk before it.
QList<FfmpegExportChunk> chunkRanges(qint64 startMs, qint64 endMs, qint64 chunkMs = 10'000, qint64 minimumMs = 17);

// Names an export's working folder: 16 hex digits of a hash over the job's target and output
// name, so a relaunched job finds its finished chunks again.
QString exportIdentity(const SessionVideoExportJobMetadata &metadata, const QString &outputFileName,
                       int chunkFormatVersion = 8);

// One background file of a plan of several: [sourceStartMs, sourceEndMs) of the file fills
// [outputStartMs, outputEndMs) of the export.
struct FfmpegPrimaryVideoSource {
    QString path;
    qint64 sourceStartMs = 0;
    qint64 sourceEndMs = 0;
    qint64 outputStartMs = 0;
    qint64 outputEndMs = 0;
    std::optional<FfmpegOrientation> orientation;

    bool operator==(const FfmpegPrimaryVideoSource &) const = default;
};

// A cross-fade from the outgoing cut (path at sourceMs) into the cut starting at atMs.
struct FfmpegJoinTransition {
    qint64 atMs = 0;
    qint64 durationMs = 0;
    QString path;
    qint64 sourceMs = 0;
    FfmpegOrientation orientation;

    bool operator==(const FfmpegJoinTransition &) const = default;
};

// Chunks of at most 10 s inside each source, a remainder under minimumMs staying with the chunk
// before it. Throws std::invalid_argument for a plan with gaps or inconsistent ranges.
QList<FfmpegExportChunk> primaryChunkRanges(qint64 minimumMs, const QList<FfmpegPrimaryVideoSource> &sources,
                                            qint64 chunkMs = 10'000);
// The sources that produce chunks, so their sound lines up with the video.
QList<FfmpegPrimaryVideoSource> renderedPrimarySources(const QList<FfmpegPrimaryVideoSource> &sources,
                                                       qint64 minimumMs);
// The file's picture has another aspect ratio than the output once turned.
bool cutTakesAnotherShape(const std::optional<FfmpegFrameSize> &size, int outputWidth, int outputHeight,
                          const std::optional<FfmpegOrientation> &orientation);
// The fades of the joins that fall into the chunk; a join whose file has no known length hard-cuts.
QList<FfmpegJoinDissolve> joinDissolvesForChunk(const FfmpegExportChunk &chunk, const QMap<QString, qint64> &joinLengthsMs,
                                                const QMap<QString, FfmpegFrameSize> &cutSizes, int outputWidth,
                                                int outputHeight, const QList<FfmpegJoinTransition> &transitions);

// The working folder of one export and every file below it.
class FfmpegExportWorkspace {
public:
    explicit FfmpegExportWorkspace(QString directory);

    const QString &directory() const { return m_directory; }
    QString chunksDirectory() const;
    QString concatListFile() const;
    QString audioConcatListFile() const;
    QString encoderFile() const;
    QString frameSizeFile() const;
    QString partialChunkFile(const FfmpegExportChunk &chunk) const;
    QString chunkFile(const FfmpegExportChunk &chunk) const;
    QString audioPartFile(int index) const;
    // Refuses names that would leave the folder.
    QString outputFile(const QString &name) const;

    void ensureCreated() const;
    void deleteChunks() const;
    // Removes what an interrupted chunk or join left behind; finished chunks stay.
    void deletePartials(const QString &outputPath) const;
    void finalizeChunk(const FfmpegExportChunk &chunk) const;
    void recordEncoder(FfmpegVideoEncoder encoder) const;
    std::optional<FfmpegVideoEncoder> recordedEncoder() const;
    // True when chunks of another frame size were discarded.
    bool bindFrameSize(int width, int height) const;
    // The leading chunks whose finished file exists. Throws std::filesystem::filesystem_error
    // when the file system cannot tell.
    int finalizedChunkCount(const QList<FfmpegExportChunk> &chunks) const;
    bool isChunkFinalized(const FfmpegExportChunk &chunk) const;
    // Removes the chunk's finished file, if any.
    void discardChunk(const FfmpegExportChunk &chunk) const;

private:
    QString m_directory;
};

class FfmpegExportWorkspaceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ffmpeg concat lists; a path holding a line break is refused, apostrophes are escaped.
QString chunkConcatList(const QList<FfmpegExportChunk> &chunks, const std::function<QString(const FfmpegExportChunk &)> &pathOf);
QString audioConcatList(const QStringList &paths);

} // namespace quintrel

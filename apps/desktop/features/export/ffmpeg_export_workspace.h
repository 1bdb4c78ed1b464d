#pragma once

#include "apps/desktop/features/export/ffmpeg_video_encoder.h"

#include "quintrel_core/features/video_export/domain/session_video_export_job.h"

#include <QtCore/QList>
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

    // "chunk-007"; index 1000 gives "chunk-1000".
    QString baseName() const;
    bool operator==(const FfmpegExportChunk &) const = default;
};

// Consecutive chunks of chunkMs from startMs to endMs; a last remainder under minimumMs joins
// the chunk before it.
QList<FfmpegExportChunk> chunkRanges(qint64 startMs, qint64 endMs, qint64 chunkMs = 10'000, qint64 minimumMs = 17);

// Names an export's working folder: 16 hex digits of a hash over the job's target and output
// name, so a relaunched job finds its finished chunks again.
QString exportIdentity(const SessionVideoExportJobMetadata &metadata, const QString &outputFileName,
                       int chunkFormatVersion = 8);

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
    // The leading chunks whose finished file exists.
    int finalizedChunkCount(const QList<FfmpegExportChunk> &chunks) const;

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

#pragma once

#include <QtCore/QString>

#include <QtCore/QList>

#include <functional>
#include <optional>

namespace quintrel {

// Which recording a camera file belongs to and which chapter of it the file is.
struct CameraClipChapter {
    QString recordingKey;
    qint64 chapter = 1;

    bool operator==(const CameraClipChapter &) const = default;
};

// A half-open span in milliseconds on the caller's timeline.
struct ChapterRange {
    qint64 startMs = 0;
    qint64 endMs = 0;

    bool operator==(const ChapterRange &) const = default;
};

// Reads GoPro (old and new) and DJI chapter names; any other name is chapter 1 of the
// fallback key. Without a folder the key's folder part reads "null".
CameraClipChapter cameraClipChapterFor(
    const QString &fallbackKey, const QString &fileName, const std::optional<QString> &folder);

// Asked for a chapter whose length is unknown: its index and where it starts.
using ChapterLengthEstimate = std::function<qint64(qsizetype index, qint64 startMs)>;

// The chapters laid end to end from startMs; every chapter lasts at least 1 ms.
QList<ChapterRange> chapterRangesForRecording(
    qint64 startMs, const QList<std::optional<qint64>> &chapterLengthsMs, const ChapterLengthEstimate &estimate);

// Whether a chapter starting then may continue the recording: within 120 s before its start
// or after its end. Absent times never break a recording.
bool chapterContinuesRecording(const std::optional<qint64> &chapterStartMs, const std::optional<qint64> &recordingEndMs,
    const std::optional<qint64> &recordingStartMs);

// A timestamped or a numbered DJI clip name.
bool isDjiClipFileName(const QString &fileName);

} // namespace quintrel

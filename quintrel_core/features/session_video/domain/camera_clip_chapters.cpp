/*
 * Turns camera file names into a recording key plus chapter number, and lays chapters out on a
 * millisecond timeline. Files whose keys are equal belong to one recording, so the folder, the
 * upper-cased prefix and the file number are built into the key while the chapter digits stay out
 * of it. The timeline functions work on times and lengths alone and know nothing of names.
 */
#include "quintrel_core/features/session_video/domain/camera_clip_chapters.h"

#include "quintrel_core/features/media_import/domain/dji_clip_name.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

namespace quintrel {

namespace {

constexpr qint64 kChapterContinuationSlackMs = 120'000;

const QRegularExpression &legacyGoProFirstClipName()
{
    static const QRegularExpression re(
        QStringLiteral(R"(^GOPR(\d{4})\.(mp4|mov)$)"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &goProClipName()
{
    static const QRegularExpression re(
        QStringLiteral(R"(^([A-Za-z]{2})(\d{2})(\d{4})\.(mp4|mov)$)"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &djiClipName()
{
    static const QRegularExpression re(
        QStringLiteral(R"(^DJI_(\d{4})_(\d{3})\.(mp4|mov)$)"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

} // namespace

CameraClipChapter cameraClipChapterFor(
    const QString &fallbackKey, const QString &fileName, const std::optional<QString> &folder)
{
    const QString folderText = folder ? *folder : QStringLiteral("null");
    if (const auto m = legacyGoProFirstClipName().match(fileName); m.hasMatch())
        return {folderText + QStringLiteral("/GOPR") + m.captured(1), 1};
    if (const auto m = goProClipName().match(fileName); m.hasMatch()) {
        // Upper case keeps gh021234.mp4 and GH011234.MP4 under one key: in folder "A" they are
        // chapters 2 and 1 of "A/GH1234".
        const QString prefix = m.captured(1).toUpper();
        bool ok = false;
        qint64 chapter = m.captured(2).toLongLong(&ok);
        if (!ok)
            chapter = 1;
        // GP01 continues the recording whose first file was GOPR with the same number.
        if (prefix == u"GP")
            return {folderText + QStringLiteral("/GOPR") + m.captured(3), chapter + 1};
        return {folderText + u'/' + prefix + m.captured(3), chapter};
    }
    // DJI_0007_002.MP4 in folder "A" becomes chapter 2 of "A/DJI_0007"; the number is taken as
    // written, so _000 gives chapter 0.
    if (const auto m = djiClipName().match(fileName); m.hasMatch())
        return {folderText + QStringLiteral("/DJI_") + m.captured(1), m.captured(2).toLongLong()};
    return {fallbackKey, 1};
}

QList<ChapterRange> chapterRangesForRecording(
    qint64 startMs, const QList<std::optional<qint64>> &chapterLengthsMs, const ChapterLengthEstimate &estimate)
{
    QList<ChapterRange> ranges;
    ranges.reserve(chapterLengthsMs.size());
    qint64 cursor = startMs;
    for (qsizetype i = 0; i < chapterLengthsMs.size(); ++i) {
        const auto &listed = chapterLengthsMs[i];
        // A listed length of zero or less counts as unknown. The estimate must be callable
        // whenever a length can be unknown, since calling an empty std::function throws.
        qint64 length = listed && *listed >= 1 ? *listed : estimate(i, cursor);
        length = std::max<qint64>(length, 1);
        ranges.append({cursor, cursor + length});
        // From 1000 with lengths 5000 and unknown, estimated at 3000, the ranges are 1000 to 6000
        // and 6000 to 9000.
        cursor += length;
    }
    return ranges;
}

bool chapterContinuesRecording(const std::optional<qint64> &chapterStartMs, const std::optional<qint64> &recordingEndMs,
    const std::optional<qint64> &recordingStartMs)
{
    if (!chapterStartMs)
        return true;
    // A start exactly 120,000 ms early still continues the recording; one millisecond earlier
    // breaks it.
    if (recordingStartMs && *chapterStartMs < *recordingStartMs - kChapterContinuationSlackMs)
        return false;
    if (recordingEndMs && *chapterStartMs > *recordingEndMs + kChapterContinuationSlackMs)
        return false;
    return true;
}

bool isDjiClipFileName(const QString &fileName)
{
    return DjiClipName::tryParse(fileName).has_value() || djiClipName().match(fileName).hasMatch();
}

} // namespace quintrel

/*
 * Turns imported clips into session segments by grouping files into recordings, finding a start
 * for each group on the session timeline and giving each chapter a range in milliseconds from the
 * session start. Grouping splits a recording wherever chapter numbers or times don't follow on. A
 * phone-camera clip recognised by its name takes its span from that name; other groups are placed
 * by creation time relative to an anchor, or at zero when no usable time exists. The groups, phone
 * clips and ranges are parallel lists matched by index.
 */
#include "quintrel_core/features/folder_media/data/manual_video_importer.h"

#include "quintrel_core/features/session_video/domain/camera_clip_chapters.h"
#include "quintrel_core/features/session_video/domain/camera_source_id.h"
#include "quintrel_core/features/session_video/domain/phone_camera_clip_name.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QSet>
#include <QtCore/QTimeZone>

#include <algorithm>
#include <map>

namespace quintrel {

namespace {

// Has the same value as ManualVideoImportService::kFolder, under which the copies are stored;
// change both together, or segments will name a different source folder than the one used for
// their files.
const QString kPickedFilesFolder = QStringLiteral("imported");

AppLogger &placementLog() { return AppLog::of(QStringLiteral("video_import")); }

// input points into the caller's list, so that list must stay alive and unchanged while groups are
// in use. order is the arrival position within one recording key and breaks ties between equal
// chapter numbers.
struct PickedChapter {
    const ImportedClipInput *input = nullptr;
    QString groupId;
    qint64 chapterIndex = 1;
    int order = 0;
};

std::optional<qint64> durationMsOf(const ImportedClipInput &input)
{
    if (!input.metadata.durationUs)
        return std::nullopt;
    // Integer division drops the part below a millisecond: 1999 microseconds become 1 ms.
    return *input.metadata.durationUs / 1000;
}

std::optional<qint64> createdMsOf(const ImportedClipInput &input) { return input.metadata.creationTimeMs; }

QString groupIdFor(const QString &fileName)
{
    QString name = fileName.mid(std::max(fileName.lastIndexOf(u'/'), fileName.lastIndexOf(u'\\')) + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot in first place is no extension separator, so ".mp4" stays whole, while "clip.one.mp4"
    // becomes "clip.one". An empty name falls back to the folder name, so the id is never empty.
    if (dot > 0)
        name.truncate(dot);
    return name.isEmpty() ? kPickedFilesFolder : name;
}

QString freeGroupId(const QString &base, QSet<QString> &used)
{
    QString id = base;
    // Numbering starts at 2: with "clip" taken the result is "clip-2", then "clip-3". The chosen
    // id is recorded in used, so calling twice with the same base gives two different ids.
    for (int n = 2; used.contains(id); ++n)
        id = base + u'-' + QString::number(n);
    used.insert(id);
    return id;
}

// The run's start is its first chapter's creation; its end the last one's creation plus its length.
bool continuesRun(const QList<PickedChapter> &run, const PickedChapter &next)
{
    // Needs a non-empty run. The end stays unset when the last chapter lacks a creation time or a
    // length; created at 5000 and 3000 long gives 8000.
    const std::optional<qint64> start = createdMsOf(*run.first().input);
    std::optional<qint64> end;
    const ImportedClipInput &last = *run.last().input;
    if (createdMsOf(last) && durationMsOf(last))
        end = *createdMsOf(last) + *durationMsOf(last);
    return chapterContinuesRecording(createdMsOf(*next.input), end, start);
}

QList<QList<PickedChapter>> groupPickedChapters(const QList<ImportedClipInput> &inputs)
{
    QSet<QString> used;
    // Keeps the recording keys in the order they first appear, since the map iterates in sorted
    // key order and would lose the order of the inputs.
    QStringList keys;
    std::map<QString, QList<PickedChapter>> byKey;
    for (const ImportedClipInput &input : inputs) {
        const QString unique = freeGroupId(groupIdFor(input.fileName), used);
        const CameraClipChapter chapter = cameraClipChapterFor(unique, input.fileName, kPickedFilesFolder);
        // Reserves the recording key too, so a later file's fallback id can't merge it into this
        // recording by accident.
        used.insert(chapter.recordingKey);
        QList<PickedChapter> &filed = byKey[chapter.recordingKey];
        if (filed.isEmpty())
            keys.append(chapter.recordingKey);
        filed.append(PickedChapter {&input, chapter.recordingKey, chapter.chapter, int(filed.size())});
    }
    QList<QList<PickedChapter>> groups;
    for (const QString &key : keys) {
        QList<PickedChapter> chapters = byKey[key];
        std::stable_sort(chapters.begin(), chapters.end(), [](const PickedChapter &a, const PickedChapter &b) {
            return a.chapterIndex != b.chapterIndex ? a.chapterIndex < b.chapterIndex : a.order < b.order;
        });
        bool firstRun = true;
        QList<PickedChapter> run;
        auto closeRun = [&] {
            if (run.isEmpty())
                return;
            // The first run keeps the plain key; later ones add their first chapter number.
            // Chapters 1, 2 and 4 of key K give the runs K and K#4. A repeated chapter 1 also
            // starts a new run, K#1, because its number isn't one higher than the last.
            QString id = key;
            if (!firstRun)
                id = freeGroupId(key + u'#' + QString::number(run.first().chapterIndex), used);
            firstRun = false;
            for (PickedChapter &c : run)
                c.groupId = id;
            groups.append(run);
            run.clear();
        };
        for (const PickedChapter &chapter : chapters) {
            const bool joins = run.isEmpty()
                || (chapter.chapterIndex == run.last().chapterIndex + 1 && continuesRun(run, chapter));
            if (!joins)
                closeRun();
            run.append(chapter);
        }
        closeRun();
    }
    return groups;
}

QDateTime placedUtc(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()); }

} // namespace

ManualVideoImportResult ManualVideoImporter::placeImportedClips(
    const QList<ImportedClipInput> &inputs, const SessionRecordingSummary &session) const
{
    ManualVideoImportResult result;
    if (inputs.isEmpty())
        return result;
    const QDateTime start = session.instantOf(session.startedAt);
    const QDateTime stop = session.instantOf(session.stoppedAt);
    // At least 1, even if stop isn't after start, which keeps the clamp to sessionMs - 1 below
    // valid.
    const qint64 sessionMs = std::max<qint64>(1, start.msecsTo(stop));
    const QList<QList<PickedChapter>> groups = groupPickedChapters(inputs);

    struct PhoneClip {
        PhoneCameraClipName name;
        ChapterRange span;
        QDateTime captureStart;
    };
    QList<std::optional<PhoneClip>> phone;
    int phoneClips = 0;
    for (const QList<PickedChapter> &group : groups) {
        std::optional<PhoneClip> clip;
        // Groups of several chapters are never treated as phone clips, and a parsed name counts
        // only if it says the clip started with this session.
        if (group.size() == 1) {
            const auto name = PhoneCameraClipName::tryParse(group.first().input->fileName);
            if (name && name->startedWithSession(start)) {
                // The capture start moves by as much as the span's start differs from the
                // requested one: requested at -200 and placed at 0 means 200 ms after the named
                // time.
                const ChapterRange span = phoneCameraClipSpanMs(*name, durationMsOf(*group.first().input), sessionMs, start);
                clip = PhoneClip {*name, span,
                    name->startedAt.addMSecs(span.startMs - name->requestedStartMsFor(start)).toUTC()};
                ++phoneClips;
            }
        }
        phone.append(clip);
    }
    if (phoneClips > 0) {
        placementLog().debug(QStringLiteral("Recognised phone-camera clips of this session by name"),
            Json {{"phoneClips", phoneClips}, {"recordings", groups.size()}});
    }

    std::optional<qint64> anchorMs;
    // With a phone clip first, offsets are measured from the session start itself. Otherwise the
    // first clip's creation time becomes the origin, and that clip sits at zero.
    if (phone.first()) {
        anchorMs = start.toMSecsSinceEpoch();
    } else {
        const ImportedClipInput &first = *groups.first().first().input;
        anchorMs = createdMsOf(first);
        if (anchorMs) {
            const qint64 gap = *anchorMs - start.toMSecsSinceEpoch();
            const qint64 end = gap + durationMsOf(first).value_or(0);
            // The offset is set only if the clip overlaps the session. Created 2000 ms after the
            // start, it gives -2000; created 5000 ms before and 3000 long, it ended too early and
            // the offset is left alone.
            if (end > 0 && gap < sessionMs)
                result.initialSyncOffsetMs = -gap;
        }
    }

    for (qsizetype j = 0; j < groups.size(); ++j) {
        const QList<PickedChapter> &group = groups[j];
        qint64 groupStart = 0;
        if (phone[j]) {
            groupStart = phone[j]->span.startMs;
        } else if (j > 0 && anchorMs && createdMsOf(*group.first().input)) {
            const qint64 offset = *createdMsOf(*group.first().input) - *anchorMs;
            // One chapter of unknown length makes the total unknown, and then only the upper bound
            // is tested.
            std::optional<qint64> total = 0;
            for (const PickedChapter &c : group) {
                const auto d = durationMsOf(*c.input);
                total = (total && d) ? std::optional<qint64>(*total + *d) : std::nullopt;
            }
            const bool inside = offset < sessionMs && (!total || offset + *total > 0);
            if (inside) {
                // A group at -2000 with a total of 5000 overlaps the session and is moved to 0.
                // One that doesn't overlap keeps groupStart at 0.
                groupStart = std::clamp<qint64>(offset, 0, sessionMs - 1);
            } else {
                placementLog().debug(QStringLiteral("Imported clip created outside the session; anchored at origin"),
                    Json {{"groupIndex", j}, {"gapMs", offset}, {"sessionDurationMs", sessionMs}});
            }
        }

        QList<ChapterRange> ranges;
        if (phone[j]) {
            ranges.append(phone[j]->span);
        } else if (group.size() == 1) {
            const auto d = durationMsOf(*group.first().input);
            // Keeps the range at least 1 ms long and ends it with the session: start 58000 plus
            // 5000 in a 60000 ms session ends at 60000. Without a length the clip fills the rest
            // of the session.
            const qint64 end = d ? std::clamp<qint64>(groupStart + *d, groupStart + 1, std::max(groupStart + 1, sessionMs))
                                 : std::max(groupStart + 1, sessionMs);
            ranges.append(ChapterRange {groupStart, end});
        } else {
            QList<std::optional<qint64>> lengths;
            for (const PickedChapter &c : group)
                lengths.append(durationMsOf(*c.input));
            ranges = chapterRangesForRecording(groupStart, lengths,
                [sessionMs](qsizetype, qint64 at) { return std::max<qint64>(1, sessionMs - at); });
        }

        for (qsizetype i = 0; i < group.size(); ++i) {
            const PickedChapter &chapter = group[i];
            const ImportedClipInput &input = *chapter.input;
            SessionVideoSegment segment;
            segment.localPath = input.path;
            segment.sourceFolder = kPickedFilesFolder;
            segment.sourceFileName = input.fileName;
            segment.sourceId = phone[j] ? cameraSourceWireName(phone[j]->name.source) : CameraSourceIds::imported.toString();
            segment.groupId = chapter.groupId;
            segment.chapterIndex = chapter.chapterIndex;
            // Relies on ranges holding one entry per chapter, in group order.
            segment.sessionStartMs = ranges[i].startMs;
            segment.sessionEndMs = ranges[i].endMs;
            // The file's own creation time wins over the time from the phone clip's name. With
            // neither, both capture times stay unset.
            if (createdMsOf(input))
                segment.captureStartedAt = placedUtc(*createdMsOf(input));
            else if (phone[j])
                segment.captureStartedAt = phone[j]->captureStart;
            segment.durationMs = durationMsOf(input);
            if (segment.captureStartedAt && segment.durationMs)
                segment.captureEndedAt = segment.captureStartedAt->addMSecs(*segment.durationMs);
            segment.fileSizeBytes = input.metadata.sizeBytes;
            if (input.metadata.hasDisplaySize())
                segment.format = input.metadata.format();
            result.segments.append(segment);
        }
    }
    return result;
}

} // namespace quintrel

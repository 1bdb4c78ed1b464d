/*
 * Works out which companion videos the camera tiles need and how each lies on the timeline, from a
 * request that lists clips, tile groups and offsets. desktopCameraTileDemands reads file
 * identities first, then one display frame per group through DesktopCameraTileFrames, and builds a
 * timeline plan and a decoder request for each group whose files could be identified.
 * DesktopCameraTileFrames keeps found frames by path and lets callers share a read in progress;
 * prewarm fills it ahead of time. desktopCameraTileDemandKey turns a request into a string, so
 * that two requests can be compared.
 */
#include "apps/desktop/features/video/desktop_camera_tile_demands.h"

#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_mapping_plan.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QUrl>

namespace quintrel {

namespace {

QList<SessionVideoClip> clipsOfGroup(const QList<SessionVideoClip> &clips, const QString &group)
{
    QList<SessionVideoClip> out;
    for (const auto &clip : clips) {
        if (clip.groupId == group)
            out.append(clip);
    }
    return out;
}

// An offset given for the group wins over the clip's own. The test is contains, not the value, so
// an entry of 0 still counts.
std::optional<qint64> offsetFor(const DesktopCameraTileRequest &request, const SessionVideoClip &clip)
{
    if (request.groupOffsets.contains(clip.groupId))
        return request.groupOffsets.value(clip.groupId);
    return clip.syncOffsetMs;
}

} // namespace

SessionVideoSegment sessionVideoSegmentForClip(const SessionVideoClip &clip)
{
    SessionVideoSegment segment;
    segment.localPath = clip.path;
    // A clip without a source name takes the last part of its path, so /video/a.mp4 becomes a.mp4.
    segment.sourceFileName = clip.sourceFileName ? *clip.sourceFileName : QUrl::fromLocalFile(clip.path).fileName();
    segment.groupId = clip.groupId;
    segment.chapterIndex = clip.chapterIndex;
    segment.sessionStartMs = clip.sessionStartMs;
    segment.sessionEndMs = clip.sessionEndMs;
    segment.sourceId = clip.sourceId;
    segment.durationMs = clip.durationMs;
    segment.syncOffsetMs = clip.syncOffsetMs;
    return segment;
}

DesktopCameraTileFrames::DesktopCameraTileFrames(Probe probe) : m_probe(std::move(probe))
{
    if (!m_probe) {
        m_probe = [](QString path) -> QCoro::Task<std::optional<Mp4DisplayFrame>> {
            const Mp4DisplayFrameProbe headers(8 * 1024 * 1024);
            const auto frame = co_await headers.probe(path);
            co_return frame;
        };
    }
}

// Answers from m_frames when it can, joins a read of the same path that is under way, or else
// starts one. Failed and empty reads are not stored, so a later call tries the file again.
QCoro::Task<std::optional<Mp4DisplayFrame>> DesktopCameraTileFrames::frameFor(QString path)
{
    if (const auto cached = m_frames.find(path); cached != m_frames.end())
        co_return copyOf(*cached);
    if (!m_inFlight.contains(path)) {
        // The lambda captures nothing and gets self and file as parameters: those are copied into
        // the coroutine frame, while captures would be lost with the lambda object.
        auto read = [](DesktopCameraTileFrames *self, QString file) -> QCoro::Task<std::optional<Mp4DisplayFrame>> {
            const auto alive = self->m_alive;
            std::optional<Mp4DisplayFrame> frame;
            try {
                auto probing = self->m_probe(file);
                frame = co_await std::move(probing);
            } catch (...) {
                AppLog::of("desktop.video.camera_tiles")
                    .debug(QStringLiteral("Camera tile frame read failed."), {{"type", ErrorInfo::current().typeName}});
            }
            // self may have been destroyed during the wait. The local copy of m_alive can still
            // tell, and then the frame is returned without touching a member.
            if (!*alive)
                co_return frame;
            if (frame)
                self->m_frames.insert(file, *frame);
            self->m_inFlight.remove(file);
            co_return frame;
        };
        auto started = read(this, path);
        // QCoro starts a task at once, so the read may be over before this line. Inserting it then
        // would leave an entry that nothing removes.
        auto shared = SharedFuture<std::optional<Mp4DisplayFrame>>::fromTask(std::move(started));
        // A read that ended at once already removed itself.
        if (!shared.isReady())
            m_inFlight.insert(path, shared);
        const auto frame = co_await shared;
        co_return frame;
    }
    auto pending = m_inFlight.value(path);
    const auto frame = co_await pending;
    co_return frame;
}

namespace {

// A read that fails is logged and gives none.
QCoro::Task<std::optional<Mp4DisplayFrame>> frameOrNull(DesktopCameraTileFrames &frames, QString path)
{
    try {
        auto reading = frames.frameFor(std::move(path));
        co_return co_await std::move(reading);
    } catch (...) {
        AppLog::of("desktop.video.camera_tiles")
            .debug(QStringLiteral("Camera tile frame read failed."), {{"type", ErrorInfo::current().typeName}});
        co_return std::nullopt;
    }
}

} // namespace

// Reads only the first clip of each group, the same one desktopCameraTileDemands asks for: clips
// of groups a, a, b give two reads. The caller does not wait; the frames found are left in
// m_frames.
void DesktopCameraTileFrames::prewarm(const QList<SessionVideoClip> &clips)
{
    QStringList groups;
    QStringList paths;
    for (const auto &clip : clips) {
        if (!groups.contains(clip.groupId)) {
            groups.append(clip.groupId);
            paths.append(clip.path);
        }
    }
    if (paths.isEmpty())
        return;
    SharedFuture<>::fromTask([](DesktopCameraTileFrames *self, QStringList files) -> QCoro::Task<> {
        QElapsedTimer timer;
        timer.start();
        QList<SharedFuture<std::optional<Mp4DisplayFrame>>> reads;
        // The reads all start in this loop, before the first co_await, so self is used only while
        // the caller is still inside prewarm.
        for (const auto &file : files)
            reads.append(SharedFuture<std::optional<Mp4DisplayFrame>>::fromTask(frameOrNull(*self, file)));
        int unmeasured = 0;
        for (auto &read : reads) {
            if (!(co_await read))
                ++unmeasured;
        }
        AppLog::of("desktop.video.camera_tiles")
            .debug(QStringLiteral("Camera tile frames read ahead."),
                   {{"files", files.size()}, {"unmeasured", unmeasured}, {"readMs", timer.elapsed()}});
    }(this, paths));
}

// Keeps the order in which groups first appear: slots a, none, b, a give a, b.
QStringList desktopCameraTileClipGroupIds(qsizetype elementCount,
                                          const std::function<std::optional<QString>(qsizetype slot)> &groupForSlot)
{
    QStringList groups;
    for (qsizetype slot = 0; slot < elementCount; ++slot) {
        const auto group = groupForSlot(slot);
        if (group && !groups.contains(*group))
            groups.append(*group);
    }
    return groups;
}

// Gives none when isCurrent says no after the reads, and an empty list when no group can be
// opened. frames is a reference used after the first wait, so it has to outlive that stage.
QCoro::Task<std::optional<QList<SessionVideoCompanionDemand>>> desktopCameraTileDemands(
    DesktopCameraTileRequest request, DesktopCameraTileFrames &frames, DesktopFileIdentityOf identityOf,
    std::function<bool()> isCurrent)
{
    struct GroupRead {
        QString group;
        QList<SessionVideoClip> clips;
        std::optional<QList<SessionVideoFileIdentity>> identities;
        std::optional<Mp4DisplayFrame> frame;
    };
    QList<GroupRead> groups;
    for (const auto &group : request.tileGroupIds) {
        if (request.stageGroupId && group == *request.stageGroupId)
            continue;
        // Groups without clips are left out, which lets the code below call front() on each
        // group's clips.
        auto clips = clipsOfGroup(request.clips, group);
        if (!clips.isEmpty())
            groups.append({group, clips, std::nullopt, std::nullopt});
    }
    // Every group's files are read at the same time.
    using IdentityRead = SharedFuture<std::optional<SessionVideoFileIdentity>>;
    QList<QList<IdentityRead>> identityReads;
    for (const auto &read : groups) {
        QList<IdentityRead> reads;
        for (const auto &clip : read.clips)
            reads.append(IdentityRead::fromTask(identityOf(clip.path)));
        identityReads.append(reads);
    }
    for (qsizetype g = 0; g < groups.size(); ++g) {
        QList<SessionVideoFileIdentity> identities;
        // One file without an identity rules out the whole group, since clips and identities are
        // paired by index further down. The group's other reads are still awaited.
        bool complete = true;
        for (auto &pending : identityReads[g]) {
            const auto identity = co_await pending;
            if (!identity)
                complete = false;
            else
                identities.append(*identity);
        }
        if (complete)
            groups[g].identities = identities;
    }
    // Then the poster frames of the groups that can open, also at the same time.
    QList<std::optional<SharedFuture<std::optional<Mp4DisplayFrame>>>> frameReads;
    // The first clip's frame stands for the whole group. A missing frame does not stop the group;
    // its decoder request then has no width or height.
    for (const auto &read : groups) {
        frameReads.append(read.identities ? std::optional(SharedFuture<std::optional<Mp4DisplayFrame>>::fromTask(
                                                frameOrNull(frames, read.clips.front().path)))
                                          : std::nullopt);
    }
    for (qsizetype g = 0; g < groups.size(); ++g) {
        if (frameReads[g])
            groups[g].frame = co_await *frameReads[g];
    }
    // Asked after the last wait, as the request may have been replaced while files were being
    // read.
    if (!isCurrent())
        co_return std::nullopt;
    // Falls back to the first clip of the whole request, not of the group, so every plan shares
    // one anchor.
    const qint64 anchor =
        request.anchorStartMs.value_or(request.clips.isEmpty() ? 0 : request.clips.front().timelineStartMs);
    QList<SessionVideoCompanionDemand> demands;
    for (const auto &read : groups) {
        if (!read.identities) {
            AppLog::of(request.logScope)
                .debug(QStringLiteral("Camera tile clip had no readable file identity; not opening it."),
                       {{"session", request.sessionId}, {"group", read.group}});
            continue;
        }
        QList<SessionVideoTimelineEntry> entries;
        for (qsizetype i = 0; i < read.clips.size(); ++i) {
            const auto &clip = read.clips[i];
            entries.append({sessionVideoSegmentForClip(clip), (*read.identities)[i], offsetFor(request, clip),
                            clip.groupStartMs});
        }
        auto plan = std::make_shared<SessionVideoTimelineMappingPlan>(entries, request.phoneClockLagMs, anchor,
                                                                      request.offsetMs);
        SessionVideoDecoderRequest decoder{read.group,
                                           std::nullopt,
                                           read.clips.front().durationMs,
                                           read.frame ? std::optional(read.frame->width) : std::nullopt,
                                           read.frame ? std::optional(read.frame->height) : std::nullopt,
                                           true};
        demands.append({read.group, {"desktop-companion-" + request.sessionId + "-" + read.group, plan}, decoder});
    }
    co_return demands;
}

// A missing optional leaves its place empty, so no anchor differs from an anchor of 0. With offset
// 250, no anchor, lag 0, no stage and a group g whose one clip a.mp4 has chapter 0, no offset,
// group start 0 and session start 1000, the key is 250||0||g:a.mp4#0@/0/1000;
QString desktopCameraTileDemandKey(const DesktopCameraTileRequest &request)
{
    QString key = QString::number(request.offsetMs) + '|' +
                  (request.anchorStartMs ? QString::number(*request.anchorStartMs) : QString()) + '|' +
                  QString::number(request.phoneClockLagMs) + '|' + request.stageGroupId.value_or(QString()) + '|';
    for (const auto &group : request.tileGroupIds) {
        key += group;
        for (const auto &clip : clipsOfGroup(request.clips, group)) {
            const auto offset = offsetFor(request, clip);
            key += ':' + clip.path + '#' + QString::number(clip.chapterIndex) + '@' +
                   (offset ? QString::number(*offset) : QString()) + '/' + QString::number(clip.groupStartMs) + '/' +
                   QString::number(clip.sessionStartMs);
        }
        key += ';';
    }
    return key;
}

} // namespace quintrel

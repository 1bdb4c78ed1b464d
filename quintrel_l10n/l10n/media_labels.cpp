/*
 * Turns domain values of cameras, video clips, clock errors, audio imports and feed events into
 * the short texts a screen shows. The wording comes from the catalogue passed in, while the code
 * here picks the message and its arguments. Clip names are numbered over recordings rather than
 * files, so a recording split into chapters counts once. No state is kept between calls, so a text
 * has to be asked for again after the catalogue changes.
 */
#include "quintrel_l10n/l10n/domain_labels.h"

#include "quintrel_core/features/community/domain/befriend_outcome.h"
#include "quintrel_core/features/media_import/domain/audio_import_match.h"
#include "quintrel_core/features/session_video/domain/session_video_batch_state.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_overlay/domain/camera_overlay_config.h"
#include "quintrel_core/features/video_sync/domain/session_video_clock_error.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"

#include <algorithm>

namespace quintrel {

namespace {

const QString kSeparator = QStringLiteral(" · ");

// The first clip of each recording, in arrival order.
QList<SessionVideoSegment> recordings(const QList<SessionVideoSegment> &clips, const QStringList &clipOrder)
{
    QList<SessionVideoSegment> firsts;
    QStringList seen;
    // sessionVideoClipName numbers along this list, so the order has to be settled before repeats
    // are dropped. Clips of groups A, A, B leave one entry for A and one for B.
    for (const SessionVideoSegment &clip : sessionVideoSegmentsInArrivalOrder(clipOrder, clips)) {
        if (seen.contains(clip.groupId))
            continue;
        seen.append(clip.groupId);
        firsts.append(clip);
    }
    return firsts;
}

QString trimmedName(const SessionVideoSegment &clip)
{
    return clip.sourceFileName ? clip.sourceFileName->trimmed() : QString();
}

} // namespace

QString cameraSourceLabel(const QString &cameraSourceId, const AppLocalizations &l10n)
{
    if (cameraSourceId == u"gopro")
        return l10n.cameraSourceGoPro();
    if (cameraSourceId == u"bleSecondary")
        return l10n.cameraSlotLabel(2);
    if (cameraSourceId == u"phoneRear")
        return l10n.cameraSourcePhoneRear();
    if (cameraSourceId == u"phoneFront")
        return l10n.cameraSourcePhoneFront();
    if (cameraSourceId == u"imported")
        return l10n.cameraSourceImported();
    if (cameraSourceId == u"dji")
        return l10n.cameraSourceDji();
    if (cameraSourceId == u"insta360")
        return l10n.cameraSourceInsta360();
    // An id without a case above comes back unchanged, so the reader sees the raw id rather than
    // an empty label.
    return cameraSourceId;
}

QString cameraTileKindLabel(const QString &cameraSourceId, const AppLocalizations &l10n)
{
    if (CameraOverlayConfig::takesAnyVideo(cameraSourceId))
        return l10n.cameraTileAnyVideo();
    return cameraSourceLabel(cameraSourceId, l10n);
}

// Cameras that are not phones share one numbering, whatever their source: with recordings from
// gopro, phoneRear and dji in that order, the dji one is number 2. A phone recording is counted
// among those of the same phone source and gets a number only when there are several. An unknown
// group id gives an empty name.
QString sessionVideoClipName(const QList<SessionVideoSegment> &clips, const QString &clipGroupId,
                             const AppLocalizations &l10n, const QStringList &clipOrder)
{
    const QList<SessionVideoSegment> groups = recordings(clips, clipOrder);
    const auto found = std::find_if(groups.begin(), groups.end(),
                                    [&](const SessionVideoSegment &clip) { return clip.groupId == clipGroupId; });
    if (found == groups.end())
        return QString();
    const bool phone = CameraSourceIds::isPhone(found->sourceId);
    int position = 0;
    int peers = 0;
    for (const SessionVideoSegment &clip : groups) {
        const bool peer = phone ? clip.sourceId == found->sourceId
                                : !CameraSourceIds::isPhone(clip.sourceId);
        if (!peer)
            continue;
        // The loop goes on after the match, because a phone's name depends on the full number of
        // peers. The position starts at 1, as the peer is counted before it is compared.
        ++peers;
        if (clip.groupId == clipGroupId)
            position = peers;
    }
    if (!phone)
        return l10n.sessionVideoClipNumbered(position);
    const QString label = cameraSourceLabel(found->sourceId, l10n);
    return peers > 1 ? label + u' ' + QString::number(position) : label;
}

std::optional<QString> sessionVideoClipDetail(const SessionVideoSegment &clip, const AppLocalizations &l10n,
                                              const QList<SessionVideoSegment> &clips)
{
    QList<SessionVideoSegment> chapters;
    for (const SessionVideoSegment &other : clips) {
        if (other.groupId == clip.groupId)
            chapters.append(other);
    }
    // Chapters with the same index keep their order from the list, so the first and last names
    // stay the same from call to call.
    std::stable_sort(chapters.begin(), chapters.end(), [](const SessionVideoSegment &a, const SessionVideoSegment &b) {
        return a.chapterIndex < b.chapterIndex;
    });
    QString files;
    // With one chapter, or when the list holds none of this group, the clip's own file name is
    // used.
    if (chapters.size() < 2) {
        files = trimmedName(clip);
    } else {
        const QString first = trimmedName(chapters.first());
        const QString last = trimmedName(chapters.last());
        // The range wording needs both end names. If either is missing or blank, the text gives
        // the number of files instead.
        files = !first.isEmpty() && !last.isEmpty()
            ? l10n.sessionVideoClipChapterFiles(chapters.size(), first, last)
            : l10n.desktopSessionManageFiles(chapters.size());
    }
    // A phone clip's detail leaves out the camera label and gives the files alone; without a file
    // name there is no detail at all. Other cameras fall back to their label, so they have a text
    // in either case.
    if (CameraSourceIds::isPhone(clip.sourceId)) {
        if (files.isEmpty())
            return std::nullopt;
        return files;
    }
    const QString camera = cameraSourceLabel(clip.sourceId, l10n);
    return files.isEmpty() ? camera : l10n.sessionVideoClipDetailLine(camera, files);
}

CameraClockAdvice cameraClockAdvice(const SessionVideoClockError &error, CameraClockBrand brand,
                                    const AppLocalizations &l10n)
{
    const QString amount = sessionVideoClockErrorAmount(error.magnitude(), l10n);
    // The sign is read here because the amount text is made from the magnitude. An error of
    // exactly 0 would take the slow or behind wording.
    const bool ahead = error.errorMs > 0;
    CameraClockAdvice advice;
    if (error.kind == SessionVideoClockErrorKind::clock)
        advice.problem = ahead ? l10n.cameraClockNoticeFast(amount) : l10n.cameraClockNoticeSlow(amount);
    else
        advice.problem = ahead ? l10n.cameraClockNoticeZoneAhead(amount) : l10n.cameraClockNoticeZoneBehind(amount);
    switch (brand) {
    case CameraClockBrand::goPro: advice.fix = l10n.cameraClockNoticeFixApp(QStringLiteral("GoPro Quik")); break;
    case CameraClockBrand::dji: advice.fix = l10n.cameraClockNoticeFixApp(QStringLiteral("DJI Mimo")); break;
    case CameraClockBrand::insta360: advice.fix = l10n.cameraClockNoticeFixApp(QStringLiteral("Insta360")); break;
    case CameraClockBrand::other: advice.fix = l10n.cameraClockNoticeFixOther(); break;
    }
    return advice;
}

CameraClockAdvice cameraClockNoticeMessage(const CameraClockNotice &notice, const AppLocalizations &l10n)
{
    return cameraClockAdvice(notice.error, notice.brand, l10n);
}

QString cameraClockSentenceSeparator(const AppLocalizations &l10n)
{
    // The region is cut off first, so "zh_TW" is compared as "zh". Japanese and Chinese sentences
    // follow each other without a space.
    const QString language = l10n.localeName().section(u'_', 0, 0);
    return language == u"ja" || language == u"zh" ? QString() : QStringLiteral(" ");
}

// Gives at most two neighbouring units and drops the rest without rounding: 2 days 5 hours reads
// as 2 days, and 1 hour 0 minutes 40 seconds as 1 hour. A magnitude of all zeros reads as 0
// seconds.
QString sessionVideoClockErrorAmount(const SessionVideoClockErrorMagnitude &m, const AppLocalizations &l10n)
{
    if (m.days > 0)
        return l10n.videoSyncClockAmountDays(m.days);
    if (m.hours > 0)
        return m.minutes == 0 ? l10n.videoSyncClockAmountHours(m.hours)
                              : l10n.videoSyncClockAmountHoursMinutes(m.hours, m.minutes);
    if (m.minutes == 0)
        return l10n.videoSyncClockAmountSeconds(m.seconds);
    return m.seconds == 0 ? l10n.videoSyncClockAmountMinutes(m.minutes)
                          : l10n.videoSyncClockAmountMinutesSeconds(m.minutes, m.seconds);
}

QString localizedVideoBatchSelection(const SessionVideoBatchState &batch, const AppLocalizations &l10n)
{
    QString text = l10n.goProVideoImportSessionsSelected(int(batch.checkedEntries().size()));
    const int videos = batch.checkedVideoCount();
    // The number of videos is joined on only when it is above zero, so an empty count does not
    // appear beside the sessions.
    if (videos > 0)
        text = joinedIsolated({text, l10n.videoImportVideosToImport(videos)}, kSeparator);
    return text;
}

QString localizedAudioImportCoverage(const AudioImportMatch &match, const AppLocalizations &l10n)
{
    // No overlap has two causes with different messages. If the first chunk has a start time, the
    // audio lies outside the session; without chunks or without that time, it could not be placed.
    // Later chunks are not looked at.
    if (match.overlapMs < 1) {
        const bool timed = !match.chunks.isEmpty() && match.chunks.first().startedAt.has_value();
        return timed ? l10n.folderAudioImportOutsideSession() : l10n.folderAudioImportUntimed();
    }
    const QString total = formatLocalePercent(match.coverage, l10n.localeName());
    // A missing remaining coverage gives the plain total. When it is set, even to 0, both shares
    // are shown, the remaining one first.
    if (!match.remainingCoverage)
        return l10n.folderAudioImportCoverage(total);
    return l10n.folderAudioImportCoverageWithHeld(formatLocalePercent(*match.remainingCoverage, l10n.localeName()),
                                                  total);
}

QString localizedAudioImportMatchLabel(const AudioImportMatch &match, const AppLocalizations &l10n)
{
    if (match.chunks.isEmpty())
        return QString();
    const QString first = match.chunks.first().file.name;
    if (match.chunks.size() == 1)
        return first;
    // The message takes the first name and the number of the others: three chunks give the first
    // name and 2.
    return l10n.folderAudioImportChunkSummary(first, match.chunks.size() - 1);
}

// Steps from the finest wording to the coarsest, with whole units rounded down: 59 minutes 59
// seconds gives 59 minutes, 60 minutes gives 1 hour. An event later than now has a negative span
// and reads as just now.
QString activityFeedRelativeTime(const QDateTime &eventTime, const AppLocalizations &l10n, const QDateTime &now,
                                 const QTimeZone &zone)
{
    const qint64 elapsedMs = eventTime.msecsTo(now);
    const qint64 minutes = elapsedMs / 60'000;
    if (minutes < 1)
        return l10n.communityFeedTimeJustNow();
    if (minutes < 60)
        return l10n.communityFeedTimeMinutesAgo(minutes);
    const qint64 hours = elapsedMs / 3'600'000;
    if (hours < 24)
        return l10n.communityFeedTimeHoursAgo(hours);
    // Calendar days, not 24-hour periods: a day that skips or repeats an hour is still one day.
    const QDate eventDay = eventTime.toTimeZone(zone).date();
    // Reached from 24 hours on. An event on Monday at 10:00 reads as yesterday on Tuesday at
    // 11:00, but one on Monday at 23:00 gets its date on Wednesday at 00:30, as two dates lie
    // between them. At 23 hours the hour wording above still applies, even across midnight.
    if (eventDay.daysTo(now.toTimeZone(zone).date()) == 1)
        return l10n.communityFeedTimeYesterday();
    return formatLocaleDateSkeleton(eventDay, QStringLiteral("yMMMd"), l10n.localeName());
}

std::optional<QString> befriendOutcomeMessage(const AppLocalizations &l10n, BefriendOutcome outcome,
                                              const QString &friendName)
{
    switch (outcome) {
    case BefriendOutcome::requestSent: return l10n.communityFriendRequestSent();
    case BefriendOutcome::accepted: return l10n.leaderboardFriendAccepted(friendName);
    // Busy has no message, so a caller has to handle the empty result and not treat it as a
    // failure.
    case BefriendOutcome::busy: return std::nullopt;
    case BefriendOutcome::failed: return l10n.communityFriendRequestError();
    }
    return std::nullopt;
}

} // namespace quintrel

/*
 * Finds one recording offset from slates heard in separate chapter files. For each chapter,
 * detectSlatesAcrossChapters builds a single-clip request, takes the slates that the detector's
 * result rests on and shifts them by the chapter's start, until two of them cluster. The answer is
 * then either merged from that cluster or simply the first chapter's own result.
 * slateSearchChaptersFor prepares the chapter list from the segments of one group.
 */
#include "quintrel_core/features/video_sync/data/chaptered_slate_sync.h"

#include "quintrel_core/features/session_video/domain/camera_clip_chapters.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_sync/data/clip_audio_reuse.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace quintrel {
namespace {

// One agreed slate and the chapter it was heard in. recordingOffsetMs comes from the chapter
// result's offset, not the candidate's own, so slates of one chapter share the same value.
struct ChapterSlate {
    SlateSyncCandidate candidate;
    qsizetype chapter = 0;
    qint64 recordingOffsetMs = 0;
};

// The chapter result's candidates that stand for its agreeing slates, nearest its offset first.
std::vector<SlateSyncCandidate> chapterAgreedSlates(const SlateSyncResult &result)
{
    if (result.confidence == SlateSyncConfidence::none || result.agreement < 1)
        return {};
    auto sorted = result.candidates;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const auto &a, const auto &b) {
        return std::llabs(a.offsetMs - result.offsetMs) < std::llabs(b.offsetMs - result.offsetMs);
    });
    std::vector<SlateSyncCandidate> taken;
    std::set<QString> keys;
    for (const auto &candidate : sorted) {
        if (int(taken.size()) >= result.agreement)
            break;
        // Several candidates can carry the same event key; only the nearest counts, so one slate
        // cannot fill two places. With agreement 2 and keys A, A, B by distance, the first A and
        // the B are taken.
        if (keys.insert(SlateSyncDetector::slateEventKey(candidate)).second)
            taken.push_back(candidate);
    }
    return taken;
}

void chapterLog(bool trace, const QString &message, const Json &fields, const SlateSyncContext &context)
{
    auto &logger = AppLog::of("audio_slate");
    if (trace || context.detailAtTrace)
        logger.trace(message, fields);
    else
        logger.debug(message, fields);
}

SlateSyncRequest chapterRequest(const ChapteredSlateSyncRequest &request, const SlateSearchChapter &chapter,
                                qint64 chapterStartMs, std::optional<qint64> budgetMs)
{
    SlateSyncRequest single;
    single.anchorIsApproximate = request.anchorIsApproximate;
    single.clipDurationMs = chapter.lengthMs;
    single.clipPath = chapter.path;
    // The anchor is the recording's start, so a chapter that starts at 600000 ms gets an anchor
    // ten minutes later. Without one the field stays unset.
    if (request.clipStartAnchor)
        single.clipStartAnchor = request.clipStartAnchor->addMSecs(chapterStartMs);
    single.corroboratedSearchToleranceMs = request.corroboratedSearchToleranceMs;
    single.sessionStart = request.sessionStart;
    single.slates = request.slates;
    single.unanchoredScanBudgetMs = budgetMs;
    return single;
}

} // namespace

QCoro::Task<SlateSyncResult> detectSlatesAcrossChapters(const SlateSyncDetector &detector,
                                                        ChapteredSlateSyncRequest request, SlateSyncContext context)
{
    if (request.chapters.isEmpty())
        co_return SlateSyncResult::none();
    const qsizetype count = request.chapters.size();
    auto single = [&]() { return detector.detect(chapterRequest(request, request.chapters.front(), 0,
                                                                request.unanchoredScanBudgetMs), context); };
    if (count < 2) {
        auto only = single();
        co_return co_await std::move(only);
    }
    QString reason;
    // Where a later chapter starts depends on the lengths before it, and its anchor on the
    // recording's start. One unknown length, even the last chapter's, is enough to fall back to
    // the first chapter alone.
    if (!request.clipStartAnchor) {
        reason = QStringLiteral("noAnchor");
    } else if (std::any_of(request.chapters.begin(), request.chapters.end(),
                           [](const auto &c) { return !c.lengthMs || *c.lengthMs < 1; })) {
        reason = QStringLiteral("unknownChapterLength");
    }
    if (!reason.isEmpty()) {
        chapterLog(false, QStringLiteral("Chirp search reads only the first chapter of a split recording"),
                   {{"chapters", count}, {"reason", reason}}, context);
        auto only = single();
        co_return co_await std::move(only);
    }

    QList<std::optional<qint64>> lengths;
    for (const auto &chapter : request.chapters)
        lengths.push_back(chapter.lengthMs);
    const auto ranges = chapterRangesForRecording(0, lengths, [](qsizetype, qint64) { return qint64(1); });

    // Five chapters are visited as 0, 4, 1, 2, 3. count is at least 2 here, so the two ends differ
    // and no chapter is read twice.
    std::vector<qsizetype> order{0, count - 1};
    for (qsizetype k = 1; k < count - 1; ++k)
        order.push_back(k);

    SlateSyncResult firstResult;
    std::vector<ChapterSlate> gathered;
    std::vector<ChapterSlate> cluster;
    int searched = 0;
    int chaptersWithSlates = 0;
    for (qsizetype k : order) {
        const qint64 start = ranges[k].startMs;
        const auto &chapter = request.chapters[k];
        SlateSyncResult result;
        if (k == 0) {
            auto direct = detector.detect(chapterRequest(request, chapter, start, request.unanchoredScanBudgetMs), context);
            result = co_await std::move(direct);
            firstResult = result;
        } else {
            // Later chapters get an unanchored scan budget of 0; the caller's budget goes to
            // chapter 0 only.
            const SlateSyncRequest further = chapterRequest(request, chapter, start, 0);
            auto body = [&detector, further, detail = context](ClipAudioScopes scopes) {
                SlateSyncContext inner = detail.withDetailAtTrace();
                inner.clipAudio = std::move(scopes);
                return detector.detect(further, inner);
            };
            auto running = ClipAudioReuse::run(context.clipAudio, chapter.path, std::move(body));
            result = co_await std::move(running);
        }
        ++searched;
        const auto agreed = chapterAgreedSlates(result);
        if (!agreed.empty())
            ++chaptersWithSlates;
        // Adding the start puts all chapters on one scale: an offset of 5000 in chapter 0 and one
        // of -1195000 in a chapter starting at 1200000 both become 5000.
        for (const auto &candidate : agreed)
            gathered.push_back({candidate, k, result.offsetMs + start});
        const bool found = result.confidence != SlateSyncConfidence::none;
        Json chapterFields = {{"chapter", k + 1},
                              {"chapterStartMs", start},
                              {"chapterMs", *chapter.lengthMs},
                              {"found", found},
                              {"confidence", slateSyncConfidenceName(result.confidence)},
                              {"agreement", result.agreement}};
        if (found)
            chapterFields["recordingOffsetMs"] = result.offsetMs + start;
        chapterLog(true, QStringLiteral("Chirp search read one chapter of a split recording"), std::move(chapterFields),
                   context);
        // Strongest pslr first, sorted again after each chapter because new slates were appended;
        // a merged answer lists its candidates in this order too.
        std::stable_sort(gathered.begin(), gathered.end(),
                         [](const auto &a, const auto &b) { return a.candidate.pslr > b.candidate.pslr; });
        cluster = SlateSyncDetector::largestAgreeingCluster<ChapterSlate>(
            gathered, [](const ChapterSlate &s) { return SlateSyncDetector::slateEventKey(s.candidate); },
            [](const ChapterSlate &s) { return s.recordingOffsetMs; }, detector.settings().agreementToleranceMs);
        // Two agreeing slates settle the offset, so the remaining chapters are not read. Both may
        // come from a single chapter.
        if (cluster.size() >= 2)
            break;
    }

    std::set<qsizetype> clusterChapters;
    for (const auto &s : cluster)
        clusterChapters.insert(s.chapter);
    SlateSyncResult answer = firstResult;
    // A cluster wholly inside chapter 0 leaves that chapter's result as it is, with its own
    // confidence and candidates, and a lone slate in a later chapter does not replace it either.
    // The size test must come first, because begin() can only be dereferenced on a non-empty set.
    if (cluster.size() >= 2 && (clusterChapters.size() > 1 || *clusterChapters.begin() != 0)) {
        qint64 sum = 0;
        for (const auto &s : cluster)
            sum += s.recordingOffsetMs;
        answer = SlateSyncResult();
        answer.confidence = SlateSyncConfidence::high;
        // The mean over the cluster, rounded to whole milliseconds: 5000 and 5041 give 5021.
        answer.offsetMs = qint64(std::llround(double(sum) / double(cluster.size())));
        answer.agreement = int(cluster.size());
        // Slates outside the cluster are returned as well. Offset and clip time are both moved by
        // the chapter's start, so they refer to the whole recording.
        for (const auto &s : gathered) {
            SlateSyncCandidate converted = s.candidate;
            converted.offsetMs = s.recordingOffsetMs;
            converted.clipMs = s.candidate.clipMs + ranges[s.chapter].startMs;
            answer.candidates.push_back(converted);
        }
    }
    Json summary = {{"chapters", count},
                    {"searched", searched},
                    {"chaptersWithSlates", chaptersWithSlates},
                    {"agreement", answer.agreement},
                    {"acrossChapters", clusterChapters.size()},
                    {"confidence", slateSyncConfidenceName(answer.confidence)}};
    if (answer.confidence != SlateSyncConfidence::none)
        summary["offsetMs"] = answer.offsetMs;
    chapterLog(false, QStringLiteral("Chirp search read a split recording"), std::move(summary), context);
    co_return answer;
}

QList<SlateSearchChapter> slateSearchChaptersFor(const SessionVideoSegment &segment, const QString &clipPath,
                                                 const SessionVideoPathResolver &resolvePath,
                                                 const QList<SessionVideoSegment> &segments)
{
    QList<SessionVideoSegment> group;
    for (const auto &s : segments) {
        if (s.groupId == segment.groupId)
            group.push_back(s);
    }
    std::stable_sort(group.begin(), group.end(), [](const auto &a, const auto &b) { return a.chapterIndex < b.chapterIndex; });
    QList<SlateSearchChapter> chapters;
    std::optional<qint64> previous;
    for (const auto &s : group) {
        // A missing or repeated chapter number ends the list: 0, 1, 3 gives the first two, and so
        // does 0, 1, 1. The first number itself may have any value.
        if (previous && s.chapterIndex != *previous + 1)
            break;
        const auto path = resolvePath ? resolvePath(s) : std::nullopt;
        if (!path)
            break;
        chapters.push_back({*path, s.durationMs});
        previous = s.chapterIndex;
    }
    if (chapters.size() >= 2 && chapters.front().path == clipPath)
        return chapters;
    return {};
}

} // namespace quintrel

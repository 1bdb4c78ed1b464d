#pragma once

// Places a recording split into chapter files by the slates heard in any of its chapters:
// chapter 0 first, then the last, then the rest in order, until two slates agree on one
// recording offset. Without an anchor or with a chapter of unknown length only the first
// chapter is searched, like a single clip.

#include "quintrel_core/features/video_sync/data/slate_sync_detector.h"

#include <QtCore/QList>

#include <functional>
#include <optional>

namespace quintrel {

struct SessionVideoSegment;

struct SlateSearchChapter {
    QString path;
    std::optional<qint64> lengthMs; // absent or below 1: unknown

    bool operator==(const SlateSearchChapter &) const = default;
};

struct ChapteredSlateSyncRequest {
    bool anchorIsApproximate = false;
    QList<SlateSearchChapter> chapters; // first chapter first; never empty
    std::optional<QDateTime> clipStartAnchor; // the recording's start
    std::optional<qint64> corroboratedSearchToleranceMs;
    QDateTime sessionStart;
    QList<SessionAudioSlate> slates;
    std::optional<qint64> unanchoredScanBudgetMs;
};

QCoro::Task<SlateSyncResult> detectSlatesAcrossChapters(const SlateSyncDetector &detector,
                                                        ChapteredSlateSyncRequest request, SlateSyncContext context = {});

using SessionVideoPathResolver = std::function<std::optional<QString>(const SessionVideoSegment &)>;

// The chapters of the segment's recording, from its first on, while chapter numbers follow on
// and paths resolve; empty unless there are two or more and the first is the searched clip.
QList<SlateSearchChapter> slateSearchChaptersFor(const SessionVideoSegment &segment, const QString &clipPath,
                                                 const SessionVideoPathResolver &resolvePath,
                                                 const QList<SessionVideoSegment> &segments);

} // namespace quintrel

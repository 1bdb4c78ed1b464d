#pragma once

#include "quintrel_core/features/folder_media/domain/dji_file_name_clock.h"
#include "quintrel_core/features/media_import/domain/import_media_file.h"
#include "quintrel_core/features/media_import/domain/video_import_match.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

namespace quintrel {

struct SessionRecordingSummary;

// Which recordings need their header read to be identified by capture length.
struct CaptureLengthProbePlan {
    bool tooMany = false;
    QSet<QString> paths; // file keys
    int recordings = 0;
    bool operator==(const CaptureLengthProbePlan &) const = default;
};

// Places the recordings of a folder on a session's timeline and ranks one candidate per
// recording. Works only on the listed facts; pure, so one instance serves the whole run.
class FolderVideoMatcher {
public:
    struct Settings {
        qint64 leadBeforeSessionMs = 600'000;
        qint64 lagAfterSessionMs = 300'000;
        qint64 chapterMarginMs = 300'000;
        qint64 untimedEndSlackMs = 7'200'000;
        qint64 zoneSlackMs = 50'400'000;
        qint64 captureStartToleranceMs = 900'000;
        bool operator==(const Settings &) const = default;
    };

    FolderVideoMatcher() = default;
    explicit FolderVideoMatcher(Settings settings) : m_settings(settings) {}

    QList<VideoImportMatchPtr> rankMatches(const QList<ImportMediaFile> &files, const SessionRecordingSummary &session) const;
    QSet<QString> plausibleSourcePaths(
        const QList<ImportMediaFile> &files, const QList<SessionRecordingSummary> &sessions) const;
    bool isPlausibleForAnyForTesting(const ImportMediaFile &file, const QList<SessionRecordingSummary> &sessions,
        const DjiFileNameClock &clock) const;
    CaptureLengthProbePlan captureLengthProbePlan(const QList<ImportMediaFile> &files,
        const QList<SessionRecordingSummary> &sessions, const QSet<QString> &alreadyProbed) const;

    static constexpr int kMaxLengthProbeRecordings = 40;

private:
    Settings m_settings;
};

} // namespace quintrel

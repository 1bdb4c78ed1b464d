#pragma once

#include "quintrel_core/features/media_import/domain/audio_import_match.h"
#include "quintrel_core/features/media_import/domain/import_media_file.h"

#include <QtCore/QList>

namespace quintrel {

struct SessionRecordingSummary;

// Chains a folder's audio files into recordings and ranks them for one session; every audio
// file also stays pickable as a zero-confidence choice. Pure: reads no file.
class FolderAudioMatcher {
public:
    struct Settings {
        qint64 leadBeforeSessionMs = 600'000;
        qint64 lagAfterSessionMs = 300'000;
        qint64 rangeMs = 50'400'000;
        bool operator==(const Settings &) const = default;
    };

    FolderAudioMatcher() = default;
    explicit FolderAudioMatcher(Settings settings) : m_settings(settings) {}

    QList<AudioImportMatchPtr> rankMatches(const QList<ImportMediaFile> &files, const SessionRecordingSummary &session) const;

private:
    Settings m_settings;
};

} // namespace quintrel

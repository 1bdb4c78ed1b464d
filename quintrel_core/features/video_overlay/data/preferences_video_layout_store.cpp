/*
 * Turns the layout library into JSON text in the preferences store and back. Loading degrades in
 * steps: absent or empty text, invalid JSON and an undecodable library each give the empty
 * library, while a single unreadable preset costs only a log line. Saving replaces the whole text
 * at once.
 */
#include "quintrel_core/features/video_overlay/data/preferences_video_layout_store.h"

#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/preferences_store.h"

namespace quintrel {

SessionVideoLayoutLibrary PreferencesVideoLayoutStore::load() const
{
    const auto text = m_preferences.getString(QString::fromLatin1(kLibraryKey));
    if (!text || text->isEmpty())
        return SessionVideoLayoutLibrary::empty();
    AppLogger &log = AppLog::of("video_layout_sync");
    const auto json = tryParseJson(text->toUtf8());
    if (!json) {
        log.warning("Discarded local layout library: invalid JSON.");
        return SessionVideoLayoutLibrary::empty();
    }
    // Filled by the decoder beside its result: presets it could not read do not make the load
    // fail.
    QList<VideoLayoutPresetReadProblem> problems;
    auto library = decodeVideoLayoutLibrary(*json, &problems);
    if (!library) {
        log.warning("Discarded unreadable local layout library (schema mismatch or malformed structure).");
        return SessionVideoLayoutLibrary::empty();
    }
    for (const VideoLayoutPresetReadProblem &problem : problems)
        log.warning("Kept an unreadable layout preset as stored; it is written back unchanged.",
            {{"presetId", toStd(problem.presetId)}, {"reason", toStd(problem.reason)}});
    return std::move(*library);
}

void PreferencesVideoLayoutStore::save(const SessionVideoLayoutLibrary &library)
{
    const QString text = QString::fromUtf8(toJsonBytes(encodeVideoLayoutLibrary(library)));
    // A refusal is thrown, so that a caller does not go on to publish or log a library that was
    // not stored.
    if (!m_preferences.setString(QString::fromLatin1(kLibraryKey), text))
        throw VideoLayoutStoreError("the preferences store refused the layout library");
}

} // namespace quintrel

#pragma once

#include "quintrel_core/features/video_overlay/domain/built_in_video_overlay_layout.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_library.h"
#include "quintrel_core/features/video_overlay/domain/video_overlay_layout_orientation.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace quintrel {

class Clock;
class DefaultVideoOverlayLayouts;
class VideoLayoutLibraryRepository;

enum class VideoLayoutsActionResult {
    done,
    notFound,
    limitReached,
    // No library was read yet (the load failed or is still running): writing now would
    // replace the stored layouts with whatever this model happens to hold.
    notLoaded,
};

// The layout library page's state: own layouts, the built-in catalogue and the canonical
// defaults, with the actions that change own layouts and the default per orientation.
// UI loop only; logs to "video_layout_manager". The collaborators must outlive it, and a
// running load or action must not outlive it.
class VideoLayoutsViewModel final : public ChangeNotifier {
public:
    static constexpr int kMaxPresets = 20;
    static constexpr QStringView kPresetIdPrefix = u"layout-";

    // presetsKeptOnlyHere, when given, counts the own layouts the cloud copy does not keep.
    VideoLayoutsViewModel(VideoLayoutLibraryRepository &repository, const BuiltInVideoOverlayLayoutCatalogSource &catalog,
        const DefaultVideoOverlayLayouts &defaults, const Clock &clock, std::function<int()> presetsKeptOnlyHere = {});
    ~VideoLayoutsViewModel() override;

    const SessionVideoLayoutLibrary &library() const { return m_library; }
    const QList<BuiltInVideoOverlayLayout> &builtIns() const { return m_builtIns; }
    bool isLoading() const { return m_loading; }
    // The last load failed and no library has arrived since; load() again to retry.
    bool loadFailed() const { return m_loadFailed; }
    // A library was read or emitted, so writing actions are allowed.
    bool hasLibrary() const { return m_hasLibrary; }
    bool canAddPreset() const { return m_library.presets.size() < kMaxPresets; }
    int presetsKeptOnlyOnThisComputer() const { return m_presetsKeptOnlyHere ? m_presetsKeptOnlyHere() : 0; }

    // Fails with the repository's failure after clearing isLoading.
    QCoro::Task<void> load();

    // None means the canonical default of that orientation is in effect.
    std::optional<QString> defaultLayoutIdFor(VideoOverlayLayoutOrientation orientation) const;
    const BuiltInVideoOverlayLayout *builtInById(const QString &id) const;
    SessionVideoLayoutDocument canonicalDefaultFor(VideoOverlayLayoutOrientation orientation) const;

    // The actions below fail with the repository's failure when the library cannot be saved;
    // the library the repository last confirmed is shown again before that.
    QCoro::Task<VideoLayoutsActionResult> selectDefault(VideoOverlayLayoutOrientation orientation, std::optional<QString> layoutId);
    QCoro::Task<VideoLayoutsActionResult> createPreset(QString name, std::optional<VideoOverlayLayoutOrientation> orientation = std::nullopt);
    QCoro::Task<VideoLayoutsActionResult> duplicatePreset(std::optional<QString> sourceId, QString name,
        std::optional<VideoOverlayLayoutOrientation> orientation = std::nullopt);
    QCoro::Task<VideoLayoutsActionResult> renamePreset(QString layoutId, QString name);
    QCoro::Task<VideoLayoutsActionResult> deletePreset(QString layoutId);

    void dispose() override;

private:
    void adoptConfirmed(const SessionVideoLayoutLibrary &library);
    QString newPresetId() const;
    QCoro::Task<void> save(SessionVideoLayoutLibrary next);
    void notify();

    VideoLayoutLibraryRepository &m_repository;
    const BuiltInVideoOverlayLayoutCatalogSource &m_catalog;
    const DefaultVideoOverlayLayouts &m_defaults;
    const Clock &m_clock;
    std::function<int()> m_presetsKeptOnlyHere;
    SessionVideoLayoutLibrary m_library = SessionVideoLayoutLibrary::empty();
    // What the repository last loaded, emitted or stored: shown again when a save fails.
    SessionVideoLayoutLibrary m_confirmed = SessionVideoLayoutLibrary::empty();
    QList<BuiltInVideoOverlayLayout> m_builtIns;
    bool m_loading = true;
    bool m_loadFailed = false;
    bool m_hasLibrary = false;
    Subscription m_librarySubscription;
};

} // namespace quintrel

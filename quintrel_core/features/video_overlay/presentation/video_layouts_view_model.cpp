/*
 * Keeps the layout library in two copies: the one shown to listeners and the one the repository
 * last confirmed. Libraries arrive through load() or through the repository's subscription, and
 * both routes end in adoptConfirmed(). An action checks its preconditions against the shown copy,
 * builds a changed library from it and hands that to save(), which shows the change at once,
 * stores it and goes back to the confirmed copy when storing fails. Built-in layouts come from
 * load() alone, so built-in ids resolve to nothing until it has succeeded.
 */
#include "quintrel_core/features/video_overlay/presentation/video_layouts_view_model.h"

#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_library_repository.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <exception>

namespace quintrel {

namespace {

AppLogger &managerLog() { return AppLog::of("video_layout_manager"); }

QString wireNameOf(VideoOverlayLayoutOrientation orientation) { return overlayWireName(orientation).toString(); }

} // namespace

VideoLayoutsViewModel::VideoLayoutsViewModel(VideoLayoutLibraryRepository &repository,
    const BuiltInVideoOverlayLayoutCatalogSource &catalog, const DefaultVideoOverlayLayouts &defaults, const Clock &clock,
    std::function<int()> presetsKeptOnlyHere)
    : m_repository(repository)
    , m_catalog(catalog)
    , m_defaults(defaults)
    , m_clock(clock)
    , m_presetsKeptOnlyHere(std::move(presetsKeptOnlyHere))
{
    // Subscribed from construction on, so a library can arrive before load() is called or after it
    // failed; either way there is something to show, and an earlier load failure no longer counts.
    m_librarySubscription = m_repository.watchLibrary().subscribe([this](const SessionVideoLayoutLibrary &library) {
        if (isDisposed())
            return;
        adoptConfirmed(library);
        m_loadFailed = false;
        notify();
    });
}

VideoLayoutsViewModel::~VideoLayoutsViewModel() = default;

// Sets both copies together, so that a later failed save falls back to this library and not to an
// older one. m_hasLibrary is never cleared again: actions stay allowed even when a later load
// fails.
void VideoLayoutsViewModel::adoptConfirmed(const SessionVideoLayoutLibrary &library)
{
    m_library = library;
    m_confirmed = library;
    m_hasLibrary = true;
}

void VideoLayoutsViewModel::notify()
{
    // Coroutines here resume after an await, by which time the model may already have been
    // disposed.
    if (!isDisposed())
        notifyListeners();
}

QCoro::Task<void> VideoLayoutsViewModel::load()
{
    m_loading = true;
    notify();
    // The failure is held rather than passed on at once, so that isLoading is cleared and
    // listeners are told before the caller sees the exception.
    std::exception_ptr failure;
    try {
        SessionVideoLayoutLibrary library = co_await m_repository.loadLibrary();
        if (!isDisposed()) {
            // The catalogue is read before the library is adopted: if it throws, the previous
            // library stays in place and the whole load counts as failed.
            m_builtIns = m_catalog.load();
            adoptConfirmed(library);
            m_loadFailed = false;
            managerLog().info("Layout manager loaded",
                {{"presets", m_library.presets.size()}, {"builtIns", m_builtIns.size()}});
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // After disposal the task ends normally, and a failure caught above is not passed on.
    if (isDisposed())
        co_return;
    m_loading = false;
    // With a library already at hand, a failed reload still reaches the caller as an exception,
    // but the page keeps showing that library instead of a failed state.
    if (failure && !m_hasLibrary)
        m_loadFailed = true;
    notify();
    if (failure)
        std::rethrow_exception(failure);
}

// The pointer refers into m_builtIns, so it must not be kept across a load(), which replaces that
// list.
const BuiltInVideoOverlayLayout *VideoLayoutsViewModel::builtInById(const QString &id) const
{
    for (const BuiltInVideoOverlayLayout &layout : m_builtIns) {
        if (layout.id() == id)
            return &layout;
    }
    return nullptr;
}

SessionVideoLayoutDocument VideoLayoutsViewModel::canonicalDefaultFor(VideoOverlayLayoutOrientation orientation) const
{
    return m_defaults.defaultFor(orientation);
}

// Returns a stored id only when it leads to an existing layout of the asked orientation. A
// portrait default that names a landscape preset, or a layout that is gone, gives none, which
// callers read as the canonical default. The stored id itself is left as it is.
std::optional<QString> VideoLayoutsViewModel::defaultLayoutIdFor(VideoOverlayLayoutOrientation orientation) const
{
    const std::optional<QString> &id = m_library.defaultIdFor(orientation);
    if (!id)
        return std::nullopt;
    if (BuiltInVideoOverlayLayout::isBuiltInId(id)) {
        const BuiltInVideoOverlayLayout *builtIn = builtInById(*id);
        return builtIn && builtIn->orientation == orientation ? id : std::nullopt;
    }
    const auto preset = m_library.presetById(id);
    return preset && preset->orientation == orientation ? id : std::nullopt;
}

// Starts from the current microsecond and counts up until no own layout has the id: at clock value
// 1000, with layout-1000 and layout-1001 taken, the result is layout-1002.
QString VideoLayoutsViewModel::newPresetId() const
{
    // The clock alone can repeat (two actions in one microsecond, a preset synced in), and a
    // repeated id would make a deletion remove both layouts.
    qint64 number = m_clock.nowUtcUs();
    auto idOf = [this](qint64 n) { return kPresetIdPrefix.toString() + QString::number(n); };
    while (m_library.presetById(idOf(number)))
        ++number;
    return idOf(number);
}

// Shared last step of the actions that change the library. It takes the library by value because
// the coroutine still needs it after the await, when the caller's temporary may be gone.
QCoro::Task<void> VideoLayoutsViewModel::save(SessionVideoLayoutLibrary next)
{
    next.updatedAtUs = m_clock.nowUtcUs();
    // Shown before it is stored, so the page reacts at once and an action started during the write
    // builds on this change.
    m_library = next;
    notify();
    try {
        co_await m_repository.saveLibrary(next);
    } catch (...) {
        // Show what is stored, not a change that never was.
        if (!isDisposed()) {
            m_library = m_confirmed;
            notify();
        }
        // Passing the failure on ends the calling action too, so its success line is not logged
        // and it does not return done.
        throw;
    }
    // Moves forward only after the repository has stored the library; set any earlier, a failed
    // save would have nothing older to return to.
    m_confirmed = std::move(next);
}

QCoro::Task<VideoLayoutsActionResult> VideoLayoutsViewModel::selectDefault(
    VideoOverlayLayoutOrientation orientation, std::optional<QString> layoutId)
{
    if (!m_hasLibrary)
        co_return VideoLayoutsActionResult::notLoaded;
    // No id is a valid choice: it skips the lookup and clears the stored default below.
    if (layoutId) {
        if (BuiltInVideoOverlayLayout::isBuiltInId(layoutId)) {
            const BuiltInVideoOverlayLayout *builtIn = builtInById(*layoutId);
            if (!builtIn || builtIn->orientation != orientation)
                co_return VideoLayoutsActionResult::notFound;
        } else if (!m_library.presetById(layoutId)) {
            co_return VideoLayoutsActionResult::notFound;
        }
    }
    // Only the fields of the chosen orientation are filled in; the other orientation's default is
    // not part of the change.
    const bool portrait = orientation == VideoOverlayLayoutOrientation::portrait;
    SessionVideoLayoutLibrary::Changes changes;
    if (layoutId) {
        (portrait ? changes.portraitLayoutId : changes.landscapeLayoutId) = *layoutId;
    } else {
        (portrait ? changes.clearPortraitLayoutId : changes.clearLandscapeLayoutId) = true;
    }
    co_await save(m_library.copyWith(changes));
    managerLog().info(QStringLiteral("Default layout changed: orientation=") + wireNameOf(orientation)
        + QStringLiteral(" layout=") + layoutId.value_or(QStringLiteral("default")));
    co_return VideoLayoutsActionResult::done;
}

QCoro::Task<VideoLayoutsActionResult> VideoLayoutsViewModel::createPreset(
    QString name, std::optional<VideoOverlayLayoutOrientation> orientation)
{
    // Without a source id, duplicatePreset() starts from the canonical default, so creating and
    // duplicating share the same limit, id and save steps.
    return duplicatePreset(std::nullopt, std::move(name), orientation);
}

QCoro::Task<VideoLayoutsActionResult> VideoLayoutsViewModel::duplicatePreset(
    std::optional<QString> sourceId, QString name, std::optional<VideoOverlayLayoutOrientation> orientation)
{
    if (!m_hasLibrary)
        co_return VideoLayoutsActionResult::notLoaded;
    // Checked before the source is looked up, so a full library answers limitReached even for an
    // unknown source id. With 19 presets one more is accepted, with 20 none.
    if (!canAddPreset())
        co_return VideoLayoutsActionResult::limitReached;
    std::optional<SessionVideoLayoutDocument> source;
    if (!sourceId) {
        // Without an orientation a new preset starts from the landscape default.
        source = canonicalDefaultFor(orientation.value_or(VideoOverlayLayoutOrientation::landscape));
    } else if (BuiltInVideoOverlayLayout::isBuiltInId(sourceId)) {
        if (const BuiltInVideoOverlayLayout *builtIn = builtInById(*sourceId))
            source = builtIn->layout;
    } else {
        source = m_library.presetById(sourceId);
    }
    if (!source)
        co_return VideoLayoutsActionResult::notFound;

    SessionVideoLayoutDocument::Changes changes;
    // The new id sets the copy apart from its source; with the source's id, a later deletion would
    // remove both.
    changes.id = newPresetId();
    changes.name = name;
    changes.updatedAtUs = m_clock.nowUtcUs();
    if (orientation)
        changes.orientation = *orientation;
    const SessionVideoLayoutDocument created = source->copyWith(changes);
    // Works on a copy of the list, so m_library stays untouched until save() replaces it as a
    // whole.
    QList<SessionVideoLayoutDocument> presets = m_library.presets;
    presets.append(created);
    SessionVideoLayoutLibrary::Changes libraryChanges;
    libraryChanges.presets = std::move(presets);
    co_await save(m_library.copyWith(libraryChanges));
    managerLog().info(QStringLiteral("Preset ") + (sourceId ? QStringLiteral("duplicated") : QStringLiteral("created"))
        + QStringLiteral(": source=") + (sourceId ? source->id : QStringLiteral("default")) + QStringLiteral(" new=")
        + created.id + QStringLiteral(" orientation=") + wireNameOf(created.orientation));
    co_return VideoLayoutsActionResult::done;
}

// The id is looked up before the name is judged, so an unknown id gives notFound even with a blank
// name.
QCoro::Task<VideoLayoutsActionResult> VideoLayoutsViewModel::renamePreset(QString layoutId, QString name)
{
    if (!m_hasLibrary)
        co_return VideoLayoutsActionResult::notLoaded;
    QList<SessionVideoLayoutDocument> presets = m_library.presets;
    for (SessionVideoLayoutDocument &preset : presets) {
        if (preset.id != layoutId)
            continue;
        const QString trimmed = name.trimmed();
        // A blank name, or one that equals the current name after trimming, counts as done without
        // a write, so neither the time stamps nor the stored library change.
        if (trimmed.isEmpty() || trimmed == preset.name)
            co_return VideoLayoutsActionResult::done;
        SessionVideoLayoutDocument::Changes changes;
        changes.name = trimmed;
        changes.updatedAtUs = m_clock.nowUtcUs();
        preset = preset.copyWith(changes);
        SessionVideoLayoutLibrary::Changes libraryChanges;
        // This move takes away the list the loop is running over, so control must leave the loop
        // from here without touching preset again.
        libraryChanges.presets = std::move(presets);
        co_await save(m_library.copyWith(libraryChanges));
        co_return VideoLayoutsActionResult::done;
    }
    co_return VideoLayoutsActionResult::notFound;
}

QCoro::Task<VideoLayoutsActionResult> VideoLayoutsViewModel::deletePreset(QString layoutId)
{
    if (!m_hasLibrary)
        co_return VideoLayoutsActionResult::notLoaded;
    if (!m_library.presetById(layoutId))
        co_return VideoLayoutsActionResult::notFound;
    // Noted before the save because m_library has already changed when the log line is written.
    // One preset can be the default of both orientations.
    const bool wasLandscapeDefault = m_library.landscapeLayoutId == layoutId;
    const bool wasPortraitDefault = m_library.portraitLayoutId == layoutId;
    QList<SessionVideoLayoutDocument> presets = m_library.presets;
    presets.removeIf([&](const SessionVideoLayoutDocument &preset) { return preset.id == layoutId; });
    SessionVideoLayoutLibrary::Changes changes;
    changes.presets = std::move(presets);
    // The default is cleared in the same save as the removal, so no library is stored in which
    // this deletion leaves a default naming the removed preset.
    changes.clearLandscapeLayoutId = wasLandscapeDefault;
    changes.clearPortraitLayoutId = wasPortraitDefault;
    co_await save(m_library.copyWith(changes));
    auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    managerLog().info(QStringLiteral("Preset deleted: ") + layoutId + QStringLiteral(" (wasLandscapeDefault=")
        + flag(wasLandscapeDefault) + QStringLiteral(" wasPortraitDefault=") + flag(wasPortraitDefault)
        + QStringLiteral(")"));
    co_return VideoLayoutsActionResult::done;
}

void VideoLayoutsViewModel::dispose()
{
    // Cancelled first, so that the repository no longer calls into the model while the base class
    // shuts down.
    m_librarySubscription.cancel();
    ChangeNotifier::dispose();
}

} // namespace quintrel

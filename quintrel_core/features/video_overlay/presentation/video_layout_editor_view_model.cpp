/*
 * Holds the working copy of one layout and applies the editor's changes to it. The document is an
 * immutable shared version: an edit copies it, swaps in the new one and notifies listeners, so
 * versions held elsewhere stay as they were. Most edits act on the selected index and pass through
 * updateWidgetAt and storeWidgets. A drag starts with beginInteractionAt, which stores the frame
 * and makes the placement movable, then goes through moveSelected or resizeSelected and ends in
 * snapSelected. Saving loads the library afresh and merges against the baseline from opening or
 * the last save.
 */
#include "quintrel_core/features/video_overlay/presentation/video_layout_editor_view_model.h"

#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_library_repository.h"
#include "quintrel_core/features/video_overlay/presentation/layout_editor_elements.h"
#include "quintrel_core/features/video_overlay/presentation/layout_editor_geometry.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/sync/sync_item_merge.h"

#include <algorithm>

namespace quintrel {

namespace {

// Shared by the log and the error reports, so both can be found under one name.
constexpr const char *kScope = "video_layout_editor";

AppLogger &editorLog() { return AppLog::of(kScope); }

SessionVideoLayoutDocument withId(const SessionVideoLayoutDocument &document, const QString &id)
{
    SessionVideoLayoutDocument::Changes changes;
    changes.id = id;
    return document.copyWith(changes);
}

// The flag lets a list with only negative values give its true maximum: -5 and -2 give -2, not 0.
// An empty list gives 0.
qint64 maxZIndexOf(const QList<SessionVideoLayoutWidget> &widgets)
{
    qint64 highest = 0;
    bool any = false;
    for (const SessionVideoLayoutWidget &widget : widgets) {
        highest = any ? std::max(highest, widget.zIndex) : widget.zIndex;
        any = true;
    }
    return highest;
}

qint64 minZIndexOf(const QList<SessionVideoLayoutWidget> &widgets)
{
    if (widgets.isEmpty())
        return 0;
    qint64 lowest = widgets.first().zIndex;
    for (const SessionVideoLayoutWidget &widget : widgets)
        lowest = std::min(lowest, widget.zIndex);
    return lowest;
}

QString typeName(OverlayWidgetType type) { return overlayWireName(type).toString(); }

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Built on first use and then shared by all editors. It is given the layout's JSON encoder and
// decoder.
const SyncItemMerge<SessionVideoLayoutDocument> &presetMerge()
{
    static const SyncItemMerge<SessionVideoLayoutDocument> merge(QStringLiteral("video_layout_sync"),
        encodeVideoLayoutDocument, decodeVideoLayoutDocument);
    return merge;
}

} // namespace

// A hidden watermark counts as present, so the user's choice to hide it survives. A layout that
// has one comes back unchanged.
SessionVideoLayoutDocument withMandatoryWatermark(const SessionVideoLayoutDocument &layout)
{
    const bool hasWatermark = std::any_of(layout.widgets.begin(), layout.widgets.end(),
        [](const SessionVideoLayoutWidget &widget) { return widget.type == OverlayWidgetType::watermark; });
    if (hasWatermark)
        return layout;
    editorLog().info("Watermark auto-added to layout missing mandatory branding");
    SessionVideoLayoutWidget watermark(OverlayWidgetType::watermark, OverlayBoundsPlacement {0.86, 0.03, 0.14, 0.06});
    watermark.background = OverlayWidgetBackground {true, 0.58, 0.16};
    // One above the highest index in the layout, so no existing widget has an equal or higher one.
    watermark.zIndex = maxZIndexOf(layout.widgets) + 1;
    QList<SessionVideoLayoutWidget> widgets = layout.widgets;
    widgets.append(watermark);
    SessionVideoLayoutDocument::Changes changes;
    changes.widgets = std::move(widgets);
    return layout.copyWith(changes);
}

// The list does not restrict updateCameraSource, which accepts other kinds and only logs whether
// the kind is listed here.
const QStringList &VideoLayoutEditorViewModel::cameraTileKinds()
{
    static const QStringList kinds {QStringLiteral("gopro"), QStringLiteral("phoneRear"), QStringLiteral("phoneFront")};
    return kinds;
}

// The model has to live in a shared pointer, because savePresetChanges calls shared_from_this. The
// repository is held by reference and must outlive the model.
std::shared_ptr<VideoLayoutEditorViewModel> VideoLayoutEditorViewModel::preset(
    const SessionVideoLayoutDocument &layout, VideoLayoutLibraryRepository &repository, const Clock &clock)
{
    return std::make_shared<VideoLayoutEditorViewModel>(Token {}, layout, repository, clock);
}

// The working copy gets its own session id, while m_openedPresetId keeps the id of the layout that
// was opened. The baseline is taken from the working copy after the watermark was added, so that
// addition does not count as a user edit on save. This needs m_document to be declared before
// m_baseline in the class.
VideoLayoutEditorViewModel::VideoLayoutEditorViewModel(
    Token, const SessionVideoLayoutDocument &layout, VideoLayoutLibraryRepository &repository, const Clock &clock)
    : m_repository(repository)
    , m_clock(clock)
    , m_document(std::make_shared<const SessionVideoLayoutDocument>(withMandatoryWatermark(
          withId(layout, QStringLiteral("session-") + QString::number(clock.nowUtcUs())))))
    , m_baseline(withId(*m_document, QStringLiteral("editor-baseline")))
    , m_openedPresetId(layout.id)
{
}

VideoLayoutEditorViewModel::~VideoLayoutEditorViewModel() = default;

// A save can still be waiting when the screen goes away and then end after disposal, so listeners
// are called only while the model is live.
void VideoLayoutEditorViewModel::notify()
{
    if (!isDisposed())
        notifyListeners();
}

// The pointer leads into the current document. Any edit replaces that document, so fetch the
// pointer again after an edit instead of keeping it. An index outside the list counts as no
// selection.
const SessionVideoLayoutWidget *VideoLayoutEditorViewModel::selectedWidget() const
{
    if (!m_selectedIndex || *m_selectedIndex < 0 || *m_selectedIndex >= m_document->widgets.size())
        return nullptr;
    return &m_document->widgets[*m_selectedIndex];
}

// The index is stored unchecked, as selectedWidget does the range check. A new selection also
// forgets an earlier resize, so the next snap does not round the size of a widget that was not
// resized.
void VideoLayoutEditorViewModel::selectWidgetAt(std::optional<int> index)
{
    if (index == m_selectedIndex)
        return;
    m_selectedIndex = index;
    m_resizedInInteraction = false;
    notify();
}

// Swaps in an earlier or later version, which must not be null. The baseline stays, so a save
// still compares with the state at opening or last save. The selection is kept by index, and
// dropped only when the restored list is too short for it.
void VideoLayoutEditorViewModel::restoreWorkingDocument(Version version)
{
    m_document = std::move(version);
    if (m_selectedIndex && *m_selectedIndex >= m_document->widgets.size())
        m_selectedIndex.reset();
    notify();
}

// Listeners run inside this call, so callers must have set the selection and the resize flag
// beforehand.
void VideoLayoutEditorViewModel::storeWidgets(QList<SessionVideoLayoutWidget> widgets)
{
    SessionVideoLayoutDocument::Changes changes;
    changes.widgets = std::move(widgets);
    m_document = std::make_shared<const SessionVideoLayoutDocument>(m_document->copyWith(changes));
    notify();
}

// The index must be valid. The list is a copy, and writing to it detaches it from the current
// document, which therefore stays unchanged. The callback gets the old widget and returns its
// replacement.
template <typename Change>
void VideoLayoutEditorViewModel::updateWidgetAt(int index, Change &&change)
{
    QList<SessionVideoLayoutWidget> widgets = m_document->widgets;
    widgets[index] = change(widgets[index]);
    storeWidgets(std::move(widgets));
}

// Only one save runs at a time; a second call returns failed at once without touching the first.
// The texts are taken by value because the coroutine still needs them after it has been suspended.
QCoro::Task<VideoLayoutEditorSaveResult> VideoLayoutEditorViewModel::savePresetChanges(QString name, QString presetId)
{
    if (m_saving)
        co_return VideoLayoutEditorSaveResult::failed;
    // Keeps the model alive until the save ends, even if the last outside owner lets go while it
    // waits.
    const auto keepAlive = shared_from_this();
    m_saving = true;
    notify();
    VideoLayoutEditorSaveResult result = VideoLayoutEditorSaveResult::failed;
    // An exception from loading, merging or storing becomes a failed result, so m_saving is
    // cleared on this path as well and later saves are not blocked.
    try {
        result = co_await saveSteps(std::move(name), std::move(presetId));
    } catch (...) {
        AppObservability::recordNonFatal(ErrorInfo::current(), QString(),
            QStringLiteral("video_layout_editor_save_failed"), QString::fromLatin1(kScope));
        result = VideoLayoutEditorSaveResult::failed;
    }
    m_saving = false;
    notify();
    co_return result;
}

QCoro::Task<VideoLayoutEditorSaveResult> VideoLayoutEditorViewModel::saveSteps(QString name, QString presetId)
{
    // The library is read again because the preset may have changed in storage since the editor
    // opened.
    const SessionVideoLayoutLibrary library = co_await m_repository.loadLibrary();
    const std::optional<SessionVideoLayoutDocument> stored = library.presetById(presetId);
    // A preset deleted in the meantime is not created again; the save fails and the library stays
    // as it is.
    if (!stored) {
        editorLog().warning(QStringLiteral("Preset update skipped: missing preset id=") + presetId);
        co_return VideoLayoutEditorSaveResult::failed;
    }
    // One time value is used for both the preset and the library, so their update times agree.
    const qint64 nowUs = m_clock.nowUtcUs();
    SessionVideoLayoutDocument::Changes changes;
    changes.id = presetId;
    changes.name = name;
    changes.updatedAtUs = nowUs;
    SessionVideoLayoutDocument edited = m_document->copyWith(changes);
    // Only the opened preset shares a starting point with the working copy, so only there can
    // edits be merged with stored changes. Any other target preset gets the edited layout as a
    // whole. The baseline takes the preset's id first, so that all three inputs carry the same
    // one.
    if (presetId == m_openedPresetId)
        edited = presetMerge().rebase(withId(m_baseline, presetId), edited, *stored, presetId);

    // Replacing the entry in place keeps the order of the presets.
    QList<SessionVideoLayoutDocument> presets = library.presets;
    for (SessionVideoLayoutDocument &preset : presets) {
        if (preset.id == presetId)
            preset = edited;
    }
    SessionVideoLayoutLibrary::Changes libraryChanges;
    libraryChanges.presets = std::move(presets);
    libraryChanges.updatedAtUs = nowUs;
    co_await m_repository.saveLibrary(library.copyWith(libraryChanges));
    // Reached only when saveLibrary has ended without an exception. After a failed save the old
    // baseline remains for the next attempt.
    m_baseline = withId(*m_document, QStringLiteral("editor-baseline"));
    editorLog().info(QStringLiteral("Preset layout updated: id=") + presetId + QStringLiteral(" widgets=")
        + QString::number(edited.widgets.size()));
    co_return VideoLayoutEditorSaveResult::saved;
}

// Before any interaction the real frame is unknown, so a shape of height 1 with the layout's
// aspect ratio is used instead.
QSizeF VideoLayoutEditorViewModel::frameOrShape() const
{
    return m_interactionFrameSize ? *m_interactionFrameSize : LayoutEditorGeometry::layoutShape(m_document->orientation);
}

double VideoLayoutEditorViewModel::selectedMinSize() const
{
    const SessionVideoLayoutWidget *selected = selectedWidget();
    return selected ? LayoutEditorGeometry::minSizeFor(selected->type) : LayoutEditorGeometry::kMinSize;
}

// Passes only a real interaction frame, not the fallback shape. Until one is known there is no
// lock, and a camera resizes freely.
std::optional<double> VideoLayoutEditorViewModel::selectedLockedAspectK() const
{
    const SessionVideoLayoutWidget *selected = selectedWidget();
    return selected ? LayoutEditorGeometry::lockedAspectK(*selected, m_interactionFrameSize) : std::nullopt;
}

bool VideoLayoutEditorViewModel::selectedResizesWidthOnly() const
{
    const SessionVideoLayoutWidget *selected = selectedWidget();
    return selected && LayoutEditorGeometry::resizesWidthOnly(selected->type);
}

// An index outside the list changes nothing, not even the selection. Both remaining paths notify
// listeners exactly once.
void VideoLayoutEditorViewModel::beginInteractionAt(int index, QSizeF frame)
{
    if (index < 0 || index >= m_document->widgets.size())
        return;
    m_selectedIndex = index;
    m_interactionFrameSize = frame;
    m_resizedInInteraction = false;
    const SessionVideoLayoutWidget &widget = m_document->widgets[index];
    if (!isFormulaPlacement(widget.placement)) {
        notify();
        return;
    }
    // Moving, resizing and snapping work only on bounds, so a formula placement is turned into
    // fixed bounds for this frame first.
    updateWidgetAt(index, [&](const SessionVideoLayoutWidget &w) {
        SessionVideoLayoutWidget::Changes changes;
        changes.placement = materializeFormulaPlacement(w.type, frame.width(), frame.height());
        return w.copyWith(changes);
    });
}

// The deltas are fractions of the frame. The clamp stops the widget at the edge: one 0.31 wide at
// x 0.66 moved by 0.1 ends at 0.69, not 0.76.
void VideoLayoutEditorViewModel::moveSelected(double dx, double dy)
{
    const SessionVideoLayoutWidget *selected = selectedWidget();
    const OverlayBoundsPlacement *bounds = selected ? boundsOf(selected->placement) : nullptr;
    if (!bounds)
        return;
    const OverlayBoundsPlacement moved
        = LayoutEditorGeometry::clamped(bounds->x + dx, bounds->y + dy, bounds->width, bounds->height, selectedMinSize());
    updateWidgetAt(*m_selectedIndex, [&](const SessionVideoLayoutWidget &w) {
        SessionVideoLayoutWidget::Changes changes;
        changes.placement = moved;
        return w.copyWith(changes);
    });
}

// Turns a scaled readout into a fitted one around its present box, which later size changes build
// on. The index must be valid. Other kinds and readouts already fitted are left alone, so repeated
// calls do no more work.
void VideoLayoutEditorViewModel::fitScaledReadoutAt(int index)
{
    const SessionVideoLayoutWidget &widget = m_document->widgets[index];
    if (widget.type != OverlayWidgetType::metricValue || widget.metricReadoutSizing != MetricReadoutSizing::scaled)
        return;
    const QSizeF frame = frameOrShape();
    const double W = frame.width();
    const double H = frame.height();
    const OverlayBoundsPlacement *bounds = boundsOf(widget.placement);
    // The box is computed in pixels, so a formula placement is resolved first and the fractions
    // are multiplied by the frame size.
    const OverlayBoundsPlacement placement = bounds ? *bounds : materializeFormulaPlacement(widget.type, W, H);
    const OverlayRect rect {placement.x * W, placement.y * H, placement.width * W, placement.height * H};
    // Must stay the same rule as in addMetricValue, or a converted readout would be measured with
    // a different ink than a new one of the same metric.
    const bool descending = widget.channelId || widget.metric == OverlayMetric::speed
        || widget.metric == OverlayMetric::heartRate || widget.metric == OverlayMetric::gForce;
    const OverlayInk ink = descending ? kOverlayDescendingValueInk : kOverlayValueInk;
    const OverlayRect box = fittedMetricReadoutBoxFor(rect, widget.background.visible, widget.showLabel, ink, W, H);
    updateWidgetAt(index, [&](const SessionVideoLayoutWidget &w) {
        SessionVideoLayoutWidget::Changes changes;
        changes.metricReadoutSizing = MetricReadoutSizing::fitted;
        // Back from pixels to fractions. The smaller readout minimum is passed because the default
        // of 0.04 would enlarge small boxes.
        changes.placement = LayoutEditorGeometry::clamped(
            box.left / W, box.top / H, box.width / W, box.height / H, LayoutEditorGeometry::kReadoutMinSize);
        return w.copyWith(changes);
    });
    editorLog().info(QStringLiteral("Readout moved to fitted sizing: index=") + QString::number(index));
}

// Returns false only when there is nothing to resize. It is true even if clamping leaves the size
// as it was. The caller decides whether the change counts as a drag.
bool VideoLayoutEditorViewModel::resizeSelectedBy(double dw, double dh)
{
    const SessionVideoLayoutWidget *selected = selectedWidget();
    if (!selected || !boundsOf(selected->placement))
        return false;
    const int index = *m_selectedIndex;
    fitScaledReadoutAt(index);
    // The conversion may have replaced the document, which makes the earlier pointer unusable, so
    // both the widget and its bounds are read again.
    selected = selectedWidget();
    const OverlayBoundsPlacement bounds = *boundsOf(selected->placement);
    OverlayBoundsPlacement next;
    if (const std::optional<double> k = selectedLockedAspectK()) {
        // The side with the larger change leads and the other follows from k. With k 2, a box of
        // 0.2 × 0.4 and deltas 0.02 and 0.1, the height leads: the width becomes 0.5 / 2 = 0.25.
        const double width = std::abs(dw) >= std::abs(dh) ? bounds.width + dw : (bounds.height + dh) / *k;
        next = LayoutEditorGeometry::fitToAspect(bounds.x, bounds.y, width, *k);
    } else {
        const double heightDelta = LayoutEditorGeometry::resizesWidthOnly(selected->type) ? 0.0 : dh;
        next = LayoutEditorGeometry::clamped(
            bounds.x, bounds.y, bounds.width + dw, bounds.height + heightDelta, selectedMinSize());
    }
    updateWidgetAt(index, [&](const SessionVideoLayoutWidget &w) {
        SessionVideoLayoutWidget::Changes changes;
        changes.placement = next;
        return w.copyWith(changes);
    });
    return true;
}

// The flag tells snapSelected to round the size as well as the position.
void VideoLayoutEditorViewModel::resizeSelected(double dw, double dh)
{
    if (resizeSelectedBy(dw, dh))
        m_resizedInInteraction = true;
}

// Turns absolute sizes into deltas, with a missing side counting as no change. It skips the resize
// flag, so a later snap keeps the exact size given here. For a locked camera the side that changes
// more decides both.
void VideoLayoutEditorViewModel::setSelectedSize(std::optional<double> width, std::optional<double> height)
{
    const SessionVideoLayoutWidget *selected = selectedWidget();
    if (!selected || !boundsOf(selected->placement))
        return;
    // Fitting can change the bounds, so it has to come before the deltas are measured; otherwise
    // the result would miss the requested size.
    fitScaledReadoutAt(*m_selectedIndex);
    const OverlayBoundsPlacement bounds = *boundsOf(selectedWidget()->placement);
    resizeSelectedBy(width ? *width - bounds.width : 0.0, height ? *height - bounds.height : 0.0);
}

// Ends a drag: the position always goes to the grid, the size only after a resize. The flag is
// cleared here so that a following plain move does not round the size.
void VideoLayoutEditorViewModel::snapSelected()
{
    const SessionVideoLayoutWidget *selected = selectedWidget();
    const OverlayBoundsPlacement *current = selected ? boundsOf(selected->placement) : nullptr;
    if (!current)
        return;
    // Copied by value, so the numbers do not depend on the document that is about to be replaced.
    const OverlayBoundsPlacement bounds = *current;
    const bool resized = m_resizedInInteraction;
    m_resizedInInteraction = false;
    constexpr double grid = LayoutEditorGeometry::kSnapGrid;
    const double x = LayoutEditorGeometry::snapped(bounds.x, grid);
    const double y = LayoutEditorGeometry::snapped(bounds.y, grid);
    OverlayBoundsPlacement next;
    if (const std::optional<double> k = selectedLockedAspectK()) {
        // Only the width is rounded; the height follows from k, since rounding both would break
        // the locked ratio.
        next = LayoutEditorGeometry::fitToAspect(x, y, resized ? LayoutEditorGeometry::snapped(bounds.width, grid) : bounds.width, *k);
    } else {
        // Readouts use a finer step: a width of 0.123 becomes 0.125 for them and 0.12 for other
        // kinds.
        const double step = selected->type == OverlayWidgetType::metricValue ? LayoutEditorGeometry::kReadoutSizeStep : grid;
        const double width = resized ? LayoutEditorGeometry::snapped(bounds.width, step) : bounds.width;
        const double height = resized && !LayoutEditorGeometry::resizesWidthOnly(selected->type)
            ? LayoutEditorGeometry::snapped(bounds.height, step)
            : bounds.height;
        // Clamping comes after rounding, so a widget at the edge can leave the grid. With width
        // 0.125, x 0.875 rounds to 0.88 and is then set back to 0.875.
        next = LayoutEditorGeometry::clamped(x, y, width, height, selectedMinSize());
    }
    updateWidgetAt(*m_selectedIndex, [&](const SessionVideoLayoutWidget &w) {
        SessionVideoLayoutWidget::Changes changes;
        changes.placement = next;
        return w.copyWith(changes);
    });
}

QSizeF VideoLayoutEditorViewModel::newReadoutSlotSize(const QSizeF &frame, const OverlayInk &ink)
{
    return LayoutEditorGeometry::newReadoutSlotSize(frame, ink);
}

// Cameras and all other widgets form two separate stacks. Without a second widget in the same
// stack there is nothing to pass. Hidden widgets count too.
bool VideoLayoutEditorViewModel::selectedCanChangeZOrder() const
{
    const SessionVideoLayoutWidget *selected = selectedWidget();
    if (!selected)
        return false;
    const bool camera = LayoutEditorGeometry::isCameraGroup(selected->type);
    for (int i = 0; i < m_document->widgets.size(); ++i) {
        if (i != *m_selectedIndex && LayoutEditorGeometry::isCameraGroup(m_document->widgets[i].type) == camera)
            return true;
    }
    return false;
}

// Moves the widget past the whole stack, not past one neighbour. With indexes 1, 4 and 7, the
// widget at 4 goes to 8 for direction 1 and to 0 for direction -1. No other widget's index
// changes.
void VideoLayoutEditorViewModel::shiftSelectedZ(int direction)
{
    if (!selectedCanChangeZOrder())
        return;
    const int index = *m_selectedIndex;
    const SessionVideoLayoutWidget &selected = m_document->widgets[index];
    const bool camera = LayoutEditorGeometry::isCameraGroup(selected.type);
    qint64 extreme = selected.zIndex;
    for (const SessionVideoLayoutWidget &widget : m_document->widgets) {
        if (LayoutEditorGeometry::isCameraGroup(widget.type) == camera)
            extreme = direction > 0 ? std::max(extreme, widget.zIndex) : std::min(extreme, widget.zIndex);
    }
    const qint64 zIndex = extreme + direction;
    updateWidgetAt(index, [&](const SessionVideoLayoutWidget &w) {
        SessionVideoLayoutWidget::Changes changes;
        changes.zIndex = zIndex;
        return w.copyWith(changes);
    });
    editorLog().info(QStringLiteral("Widget z-order changed: index=") + QString::number(index) + QStringLiteral(" zIndex=")
        + QString::number(zIndex) + QStringLiteral(" group=") + (camera ? QStringLiteral("camera") : QStringLiteral("overlay")));
}

bool VideoLayoutEditorViewModel::selectedIs(OverlayWidgetType type) const
{
    const SessionVideoLayoutWidget *selected = selectedWidget();
    return selected && selected->type == type;
}

// The first match in list order, which is the one that gets restored if a layout holds several of
// a kind.
std::optional<int> VideoLayoutEditorViewModel::indexOf(OverlayWidgetType type) const
{
    for (int i = 0; i < m_document->widgets.size(); ++i) {
        if (m_document->widgets[i].type == type)
            return i;
    }
    return std::nullopt;
}

int VideoLayoutEditorViewModel::countOf(OverlayWidgetType type) const
{
    return int(std::count_if(m_document->widgets.begin(), m_document->widgets.end(),
        [type](const SessionVideoLayoutWidget &widget) { return widget.type == type; }));
}

// Needs a valid selection, which callers check first.
template <typename Change>
void VideoLayoutEditorViewModel::updateSelected(Change &&change)
{
    updateWidgetAt(*m_selectedIndex, std::forward<Change>(change));
}

void VideoLayoutEditorViewModel::appendSelected(SessionVideoLayoutWidget widget)
{
    QList<SessionVideoLayoutWidget> widgets = m_document->widgets;
    widgets.append(std::move(widget));
    // Set before storing, so listeners already find the new widget selected when they are told of
    // the change.
    m_selectedIndex = int(widgets.size()) - 1;
    m_resizedInInteraction = false;
    storeWidgets(std::move(widgets));
}

// A singleton can be added when it is absent or brought back when hidden; a visible one blocks
// both.
bool VideoLayoutEditorViewModel::canAddOrRestoreWidget(OverlayWidgetType type) const
{
    if (!LayoutEditorElements::isOfferedSingleton(type))
        return false;
    const std::optional<int> index = indexOf(type);
    return !index || !m_document->widgets[*index].visible;
}

void VideoLayoutEditorViewModel::addOrRestoreWidget(OverlayWidgetType type)
{
    if (!canAddOrRestoreWidget(type))
        return;
    // Hidden widgets are included, so the added or restored widget gets an index above all others
    // in the list.
    const qint64 zIndex = maxZIndexOf(m_document->widgets) + 1;
    if (const std::optional<int> index = indexOf(type)) {
        m_selectedIndex = *index;
        m_resizedInInteraction = false;
        // A restored widget keeps its earlier placement and settings; only visibility and stacking
        // change.
        updateWidgetAt(*index, [&](const SessionVideoLayoutWidget &w) {
            SessionVideoLayoutWidget::Changes changes;
            changes.visible = true;
            changes.zIndex = zIndex;
            return w.copyWith(changes);
        });
        editorLog().info(QStringLiteral("Widget restored: type=") + typeName(type) + QStringLiteral(" widgets=")
            + QString::number(m_document->widgets.size()));
        return;
    }
    // The result cannot be empty here, because canAddOrRestoreWidget has already refused kinds
    // that are not offered.
    appendSelected(*LayoutEditorElements::newSingleton(type, zIndex));
    editorLog().info(QStringLiteral("Widget added: type=") + typeName(type) + QStringLiteral(" widgets=")
        + QString::number(m_document->widgets.size()));
}

// A selected panel with bounds receives the readout; otherwise the search starts in the middle of
// the frame. The new readout becomes the selection, so the next one goes inside the panel only if
// the panel is selected again.
void VideoLayoutEditorViewModel::addMetricValue(OverlayMetric metric, std::optional<QString> channelId, QSizeF frame)
{
    const bool descending = channelId || metric == OverlayMetric::speed || metric == OverlayMetric::heartRate
        || metric == OverlayMetric::gForce;
    const OverlayInk ink = descending ? kOverlayDescendingValueInk : kOverlayValueInk;
    const QSizeF slot = LayoutEditorGeometry::newReadoutSlotSize(frame, ink);
    const SessionVideoLayoutWidget *selected = selectedWidget();
    const OverlayBoundsPlacement *panel
        = selected && selected->type == OverlayWidgetType::panel ? boundsOf(selected->placement) : nullptr;
    // The selected panel is left out of the occupied rectangles, since it would otherwise cover
    // every slot inside itself. When no panel is the target, visible panels count as occupied like
    // other widgets.
    const OverlayBoundsPlacement placement = panel
        ? LayoutEditorGeometry::placementInsidePanel(
              *panel, LayoutEditorGeometry::occupiedRects(m_document->widgets, frame, m_selectedIndex), slot)
        : LayoutEditorGeometry::freeReadoutPlacement(LayoutEditorGeometry::occupiedRects(m_document->widgets, frame), slot);
    // The channel id is copied rather than moved, because the log line below still reads it.
    appendSelected(
        LayoutEditorElements::newMetricReadout(placement, maxZIndexOf(m_document->widgets) + 1, metric, channelId));
    const QString count = QStringLiteral(" widgets=") + QString::number(m_document->widgets.size());
    if (channelId)
        editorLog().info(QStringLiteral("Channel metric widget added: channel=") + *channelId + count);
    else
        editorLog().info(QStringLiteral("Metric widget added: metric=") + overlayWireName(metric).toString() + count);
}

void VideoLayoutEditorViewModel::addMetric(OverlayMetric metric, QSizeF frame)
{
    addMetricValue(metric, std::nullopt, frame);
}

// The speed metric is stored along with the channel id; having an id is already enough to select
// the descending ink.
void VideoLayoutEditorViewModel::addChannelMetric(const QString &channelId, QSizeF frame)
{
    addMetricValue(OverlayMetric::speed, channelId, frame);
}

// Hidden tiles count towards the limit as well.
bool VideoLayoutEditorViewModel::canAddCamera() const
{
    return countOf(OverlayWidgetType::camera) < LayoutEditorElements::kMaxCameraTiles;
}

void VideoLayoutEditorViewModel::addCamera()
{
    if (!canAddCamera()) {
        editorLog().info(QStringLiteral("Camera widget refused: limit=") + QString::number(LayoutEditorElements::kMaxCameraTiles)
            + QStringLiteral(" widgets=") + QString::number(m_document->widgets.size()));
        return;
    }
    // Chosen before the tile is appended, or the new tile itself would be in the way.
    const LayoutEditorGeometry::Corner corner = LayoutEditorGeometry::freePictureInPictureCorner(*m_document);
    appendSelected(LayoutEditorElements::newCameraTile(corner, maxZIndexOf(m_document->widgets) + 1));
    editorLog().info(QStringLiteral("Camera widget added: sourceId=gopro corner=")
        + LayoutEditorGeometry::cornerName(corner).toString() + QStringLiteral(" widgets=")
        + QString::number(m_document->widgets.size()));
}

bool VideoLayoutEditorViewModel::hasPanel() const { return indexOf(OverlayWidgetType::panel).has_value(); }

void VideoLayoutEditorViewModel::addPanel()
{
    // One below the lowest index, so the panel starts behind the widgets already there: indexes 0,
    // 3 and 5 give -1.
    const qint64 zIndex = m_document->widgets.isEmpty() ? -1 : minZIndexOf(m_document->widgets) - 1;
    QList<SessionVideoLayoutWidget> widgets = m_document->widgets;
    widgets.prepend(LayoutEditorElements::newPanel(zIndex));
    // Prepending moves every other widget up by one, so the old selected index would now point to
    // a different widget.
    m_selectedIndex = 0;
    m_resizedInInteraction = false;
    storeWidgets(std::move(widgets));
    editorLog().info(QStringLiteral("Panel widget added: widgets=") + QString::number(m_document->widgets.size()));
}

// Replaces the placement only; fit, source and other camera settings stay.
void VideoLayoutEditorViewModel::applyRearviewMirrorPreset()
{
    if (!selectedSupportsCameraConfig())
        return;
    updateSelected([](const SessionVideoLayoutWidget &w) {
        SessionVideoLayoutWidget::Changes changes;
        changes.placement = LayoutEditorElements::rearviewMirrorPlacement();
        return w.copyWith(changes);
    });
    editorLog().info(QStringLiteral("Camera rear-view preset applied: index=") + QString::number(*m_selectedIndex));
}

// A tile that is resized or away from the corners first goes to bottomRight at the standard size;
// later calls then go round clockwise.
void VideoLayoutEditorViewModel::cyclePictureInPictureCorner()
{
    if (!selectedSupportsCameraConfig())
        return;
    const LayoutEditorGeometry::Corner corner = LayoutEditorGeometry::nextPictureInPictureCorner(selectedWidget()->placement);
    const OverlayBoundsPlacement at = LayoutEditorGeometry::cornerPlacement(corner);
    updateSelected([&](const SessionVideoLayoutWidget &w) {
        SessionVideoLayoutWidget::Changes changes;
        changes.placement = LayoutEditorGeometry::clamped(
            at.x, at.y, LayoutEditorGeometry::kPictureInPictureSize, LayoutEditorGeometry::kPictureInPictureSize);
        return w.copyWith(changes);
    });
    editorLog().info(QStringLiteral("Camera PiP corner changed: index=") + QString::number(*m_selectedIndex)
        + QStringLiteral(" corner=") + LayoutEditorGeometry::cornerName(corner).toString());
}

// An unchanged value returns early, so no new document version appears and listeners are not
// called.
void VideoLayoutEditorViewModel::updateCameraFit(CameraOverlayFit fit)
{
    if (!selectedSupportsCameraConfig() || selectedWidget()->cameraConfig.fit == fit)
        return;
    updateSelected([&](const SessionVideoLayoutWidget &w) {
        CameraOverlayConfig::Changes config;
        config.fit = fit;
        SessionVideoLayoutWidget::Changes changes;
        changes.cameraConfig = w.cameraConfig.copyWith(config);
        return w.copyWith(changes);
    });
    editorLog().info(QStringLiteral("Camera fit changed: index=") + QString::number(*m_selectedIndex)
        + QStringLiteral(" fit=") + overlayWireName(fit).toString());
}

void VideoLayoutEditorViewModel::updateCameraSource(const QString &sourceId)
{
    if (!selectedSupportsCameraConfig() || sourceId.isEmpty())
        return;
    const QString kind = CameraOverlayConfig::tileKindOf(sourceId);
    // Compares kinds, not full ids, so another id of the same kind leaves the stored one
    // untouched.
    if (CameraOverlayConfig::tileKindOf(selectedWidget()->cameraConfig.sourceId) == kind)
        return;
    updateSelected([&](const SessionVideoLayoutWidget &w) {
        CameraOverlayConfig::Changes config;
        config.sourceId = kind;
        SessionVideoLayoutWidget::Changes changes;
        changes.cameraConfig = w.cameraConfig.copyWith(config);
        return w.copyWith(changes);
    });
    editorLog().info(QStringLiteral("Camera tile kind changed: index=") + QString::number(*m_selectedIndex)
        + QStringLiteral(" kind=") + kind + QStringLiteral(" recorded=") + flag(cameraTileKinds().contains(kind)));
}

// This setting belongs to the document and not to a widget, so it cannot go through storeWidgets
// and has to build the new version and notify by itself.
void VideoLayoutEditorViewModel::updateMainCameraMirrorImage(bool mirror)
{
    if (m_document->mainCameraMirrorImage == mirror)
        return;
    SessionVideoLayoutDocument::Changes changes;
    changes.mainCameraMirrorImage = mirror;
    m_document = std::make_shared<const SessionVideoLayoutDocument>(m_document->copyWith(changes));
    notify();
    editorLog().info(QStringLiteral("Main camera mirror changed: enabled=") + flag(mirror));
}

void VideoLayoutEditorViewModel::setSelectedIntroTitleConfig(const IntroTitleOverlayConfig &config)
{
    if (!selectedSupportsIntroTitleConfig() || selectedWidget()->introTitleConfig == config)
        return;
    updateSelected([&](const SessionVideoLayoutWidget &w) {
        SessionVideoLayoutWidget::Changes changes;
        changes.introTitleConfig = config;
        return w.copyWith(changes);
    });
    editorLog().info(QStringLiteral("Intro title overlay changed."),
        Json {{"durationSeconds", config.durationSeconds}, {"timeMode", toStd(overlayWireName(config.timeMode).toString())},
            {"showLayout", config.showLayoutName}, {"showCar", config.showCar}, {"showDate", config.showDate},
            {"showDayOfWeek", config.showDayOfWeek}});
}

void VideoLayoutEditorViewModel::setSelectedTrackDateConfig(const TrackDateOverlayConfig &config)
{
    if (!selectedSupportsTrackDateConfig() || selectedWidget()->trackDateConfig == config)
        return;
    updateSelected([&](const SessionVideoLayoutWidget &w) {
        SessionVideoLayoutWidget::Changes changes;
        changes.trackDateConfig = config;
        // The box is refitted only when the style changes; other settings leave the user's
        // placement alone. The widget passed in still holds the old config, which supplies the
        // style to convert from.
        if (w.trackDateConfig.style != config.style)
            changes.placement = LayoutEditorElements::trackDatePlacementForStyleChange(
                w.placement, w.trackDateConfig.style, config.style);
        return w.copyWith(changes);
    });
    editorLog().info(QStringLiteral("Track and date overlay changed."),
        Json {{"style", toStd(overlayWireName(config.style).toString())},
            {"timeMode", toStd(overlayWireName(config.timeMode).toString())},
            {"align", toStd(overlayWireName(config.alignment).toString())}, {"showLayout", config.showLayoutName},
            {"showCar", config.showCar}, {"showDate", config.showDate}, {"showDayOfWeek", config.showDayOfWeek}});
}

// Only the mode is compared, so a call with the current mode does nothing.
void VideoLayoutEditorViewModel::setSelectedHeartRateConfig(const HeartRateOverlayConfig &config)
{
    if (!selectedSupportsHeartRateConfig() || selectedWidget()->heartRateConfig.mode == config.mode)
        return;
    updateSelected([&](const SessionVideoLayoutWidget &w) {
        SessionVideoLayoutWidget::Changes changes;
        changes.heartRateConfig = config;
        // The check above ensures that the modes differ, so heartRatePlacementForMode returns a
        // value and can be dereferenced. A formula placement is not resized.
        if (const OverlayBoundsPlacement *bounds = boundsOf(w.placement))
            changes.placement
                = *LayoutEditorElements::heartRatePlacementForMode(*bounds, w.heartRateConfig.mode, config.mode);
        return w.copyWith(changes);
    });
    editorLog().info(QStringLiteral("Heart rate overlay mode changed: mode=") + overlayWireName(config.mode).toString());
}

// There is no comparison here: every call on a supported widget makes a new version and notifies.
void VideoLayoutEditorViewModel::setSelectedRevLightsConfig(const RevLightsOverlayConfig &config)
{
    if (!selectedSupportsRevLightsConfig())
        return;
    updateSelected([&](const SessionVideoLayoutWidget &w) {
        SessionVideoLayoutWidget::Changes changes;
        changes.revLightsConfig = config;
        return w.copyWith(changes);
    });
}

void VideoLayoutEditorViewModel::setSelectedInputTelemetryConfig(const InputTelemetryOverlayConfig &config)
{
    if (!selectedSupportsInputTelemetryConfig() || selectedWidget()->inputTelemetryConfig.showGear == config.showGear)
        return;
    updateSelected([&](const SessionVideoLayoutWidget &w) {
        SessionVideoLayoutWidget::Changes changes;
        changes.inputTelemetryConfig = config;
        return w.copyWith(changes);
    });
    editorLog().info(QStringLiteral("Input telemetry gear display changed."), Json {{"showGear", config.showGear}});
}

void VideoLayoutEditorViewModel::setSelectedLapTimeLogConfig(const LapTimeLogOverlayConfig &config)
{
    if (!selectedSupportsLapTimeLogConfig())
        return;
    updateSelected([&](const SessionVideoLayoutWidget &w) {
        SessionVideoLayoutWidget::Changes changes;
        changes.lapTimeLogConfig = config;
        // The old config is still in the widget, so the height can be converted from the old share
        // of rows to the new one.
        if (const OverlayBoundsPlacement *bounds = boundsOf(w.placement))
            changes.placement = LayoutEditorElements::lapTimeLogPlacementFor(*bounds, w.lapTimeLogConfig, config);
        return w.copyWith(changes);
    });
}

void VideoLayoutEditorViewModel::setSelectedBackground(const OverlayWidgetBackground &background)
{
    if (!selectedWidget())
        return;
    updateSelected([&](const SessionVideoLayoutWidget &w) {
        SessionVideoLayoutWidget::Changes changes;
        changes.background = background;
        return w.copyWith(changes);
    });
}

// Works for kinds that cannot be deleted too. The widget stays in the list and stays selected, so
// a second call shows it again.
void VideoLayoutEditorViewModel::toggleSelectedVisibility()
{
    if (!selectedWidget())
        return;
    updateSelected([](const SessionVideoLayoutWidget &w) {
        SessionVideoLayoutWidget::Changes changes;
        changes.visible = !w.visible;
        return w.copyWith(changes);
    });
}

bool VideoLayoutEditorViewModel::selectedSupportsLabelToggle() const
{
    const SessionVideoLayoutWidget *selected = selectedWidget();
    return selected && LayoutEditorElements::supportsLabelToggle(selected->type);
}

// Toggling a scaled readout also converts it to fitted sizing, which a plain second toggle would
// not undo. The widget from before is therefore remembered together with the result, and toggling
// an unchanged result brings the former back exactly.
void VideoLayoutEditorViewModel::toggleSelectedLabel(QSizeF frame)
{
    if (!selectedSupportsLabelToggle())
        return;
    // Stored before the conversion below, which reads it through frameOrShape. An empty frame
    // keeps the previous one.
    if (frame.width() > 0 && frame.height() > 0)
        m_interactionFrameSize = frame;
    const int index = *m_selectedIndex;
    // A copy, because the edits below replace the document and the old state is still needed at
    // the end.
    const SessionVideoLayoutWidget current = m_document->widgets[index];
    for (qsizetype i = 0; i < m_labelToggleOriginals.size(); ++i) {
        // Whole widgets are compared, so any edit after the toggle, even a small move, makes this
        // fail and leads to a normal toggle that keeps the edit.
        if (m_labelToggleOriginals[i].first == current) {
            // Taken out of the list as it is used. The loop returns straight after, so the shifted
            // positions do not matter.
            const SessionVideoLayoutWidget original = m_labelToggleOriginals.takeAt(i).second;
            updateWidgetAt(index, [&](const SessionVideoLayoutWidget &) { return original; });
            return;
        }
    }
    // Read before the conversion, which changes the sizing to fitted.
    const bool scaled = current.metricReadoutSizing == MetricReadoutSizing::scaled;
    fitScaledReadoutAt(index);
    updateWidgetAt(index, [](const SessionVideoLayoutWidget &w) {
        SessionVideoLayoutWidget::Changes changes;
        changes.showLabel = !w.showLabel;
        return w.copyWith(changes);
    });
    // Other kinds are not converted, so a plain toggle already reverses them and nothing needs to
    // be remembered.
    if (scaled && current.type == OverlayWidgetType::metricValue)
        m_labelToggleOriginals.append({m_document->widgets[index], current});
}

bool VideoLayoutEditorViewModel::selectedIsRemovable() const
{
    const SessionVideoLayoutWidget *selected = selectedWidget();
    return selected && LayoutEditorElements::isRemovable(selected->type);
}

void VideoLayoutEditorViewModel::removeSelected()
{
    if (!selectedIsRemovable())
        return;
    // Copied for the log line, since the widget is gone by then.
    const OverlayWidgetType type = selectedWidget()->type;
    QList<SessionVideoLayoutWidget> widgets = m_document->widgets;
    widgets.removeAt(*m_selectedIndex);
    // Cleared before listeners are told; otherwise the widget that moved into this index would
    // look selected.
    m_selectedIndex.reset();
    m_resizedInInteraction = false;
    storeWidgets(std::move(widgets));
    editorLog().info(QStringLiteral("Widget deleted: type=") + typeName(type) + QStringLiteral(" widgets=")
        + QString::number(m_document->widgets.size()));
}

void VideoLayoutEditorViewModel::dispose() { ChangeNotifier::dispose(); }

} // namespace quintrel

/*
 * Keeps a layer of camera tiles and placeholders in step with a video layout, the view model and
 * the companion players. Two free functions work out which slots get a tile and which a
 * placeholder; rebuild then matches the existing widgets to that answer, updating what still fits,
 * creating what is new and deleting the rest. New inputs, a resize and a changed snapshot map all
 * end in rebuild, so it has to be repeatable at any time. Before the players close,
 * releasePictures cuts the tiles off from them while leaving the widgets in place.
 */
#include "apps/desktop/features/session_video/presentation/session_video_camera_tile_layer.h"

#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/video/camera_tile_preview_video.h"
#include "apps/desktop/features/video/camera_tile_status_overlay.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/features/video_playback/presentation/session_video_companion_decoders.h"

#include <QtCore/QSet>

#include <utility>

namespace quintrel {

namespace {

bool isCameraSlot(const SessionVideoLayoutDocument &layout, int slot)
{
    // The range test comes first because the slot indexes the widget list right after it.
    return slot >= 0 && slot < layout.widgets.size() && layout.widgets[slot].visible
        && layout.widgets[slot].type == OverlayWidgetType::camera;
}

// The clip group a slot shows: only visible camera elements show one.
std::optional<QString> slotClip(const QMap<int, QString> &slotClips, const SessionVideoLayoutDocument &layout, int slot)
{
    if (!isCameraSlot(layout, slot))
        return std::nullopt;
    if (const auto found = slotClips.constFind(slot); found != slotClips.cend())
        return *found;
    return std::nullopt;
}

bool hasLocalFile(const DesktopSessionVideoViewModel &model, const QString &groupId)
{
    const std::optional<QString> path = model.videoFilePathForSource(groupId);
    return path && !path->isEmpty();
}

// Names a tile by slot and clip group, such as "2-front" for slot 2 showing group "front". Another
// clip in the same slot gives another key, so the old tile is dropped and a new one built instead
// of being reused.
QString tileKey(const SessionVideoCameraTilePlacement &placement)
{
    return QString::number(placement.slot) + QLatin1Char('-') + placement.clipGroupId;
}

// The tile's picture under its veil, framed by a framable tile.
class StatusFramedView final : public CameraTileFramedView {
public:
    StatusFramedView(CameraTilePreviewVideo *preview, CameraTileStatusOverlay::Status status,
        const AppLocalizations &l10n, QWidget *parent)
        : CameraTileFramedView(parent)
        , m_preview(preview)
        , m_overlay(new CameraTileStatusOverlay(preview, status, l10n, this))
    {
    }
    void setFraming(const CameraTileFraming &framing) override { m_preview->setFraming(framing); }
    CameraTileStatusOverlay *overlay() const { return m_overlay; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // No Qt layout manages the overlay, so it has to be stretched to the new size here.
        m_overlay->setGeometry(rect());
    }

private:
    CameraTilePreviewVideo *m_preview;
    CameraTileStatusOverlay *m_overlay;
};

} // namespace

QList<SessionVideoCameraTilePlacement> sessionVideoCameraTilePlacements(const QSizeF &layer,
    const SessionVideoLayoutDocument &layout, const std::optional<QString> &excluded,
    const DesktopSessionVideoViewModel &model)
{
    QList<SessionVideoCameraTilePlacement> placements;
    const QMap<int, QString> slotClips = model.cameraSlotClips();
    for (const int slot : layout.widgetIndexesInDrawOrder()) {
        const std::optional<QString> group = slotClip(slotClips, layout, slot);
        // Without an excluded group this comparison never holds, since a present group differs
        // from an empty optional.
        if (!group || group == excluded)
            continue;
        const std::optional<QString> path = model.videoFilePathForSource(*group);
        if (!path || path->isEmpty())
            continue;
        // Indexing needs no further check: slotClip returned a group, which it does only for a
        // slot within the list.
        const SessionVideoLayoutWidget &element = layout.widgets[slot];
        const OverlayRect rect = resolveWidgetRect(element, layer.width(), layer.height());
        SessionVideoCameraTilePlacement placement;
        placement.slot = slot;
        placement.clipGroupId = *group;
        placement.source = *path;
        placement.rect = QRectF(rect.left, rect.top, rect.width, rect.height);
        placement.fit = element.cameraConfig.fit;
        // The group's first segment decides the mirroring for the whole tile; without a segment
        // the placement keeps its default.
        for (const SessionVideoSegment &segment : model.segments()) {
            if (segment.groupId == *group) {
                placement.mirror = segment.mirrorImage;
                break;
            }
        }
        placement.rotation = model.videoClipRotationQuarterTurns(*group);
        const SessionVideoClipFraming framing = model.videoClipFraming(*group);
        placement.framing = {framing.panX, framing.panY, framing.zoomScale};
        placements.append(placement);
    }
    return placements;
}

QList<int> sessionVideoCameraPlaceholderSlots(const SessionVideoLayoutDocument &layout,
    const std::optional<QString> &excluded, const DesktopSessionVideoViewModel &model)
{
    QList<int> slots;
    const QMap<int, QString> slotClips = model.cameraSlotClips();
    for (int slot = 0; slot < layout.widgets.size(); ++slot) {
        if (!isCameraSlot(layout, slot))
            continue;
        const std::optional<QString> group = slotClip(slotClips, layout, slot);
        if (group && excluded && group == excluded)
            continue;
        // Mirrors the file test for tiles, so a slot never gets both a tile and a placeholder.
        if (!group || !hasLocalFile(model, *group))
            slots.append(slot);
    }
    return slots;
}

// These are plain pointers, so destroying a Tile deletes no widget. Whoever removes an entry from
// m_tiles has to delete outer first.
struct SessionVideoCameraTileLayer::Tile {
    QWidget *outer = nullptr; // the framable tile, or the status overlay without an editor
    FramableCameraTile *framable = nullptr;
    CameraTileStatusOverlay *overlay = nullptr;
    CameraTilePreviewVideo *preview = nullptr;
};

void SessionVideoCameraTileLayer::setLocalizations(const AppLocalizations &l10n)
{
    m_l10n = l10n;
    for (const std::shared_ptr<Tile> &tile : std::as_const(m_tiles))
        if (tile->overlay)
            tile->overlay->setLocalizations(l10n);
}

SessionVideoCameraTileLayer::SessionVideoCameraTileLayer(Inputs inputs, const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent)
    , m_l10n(l10n)
{
    setObjectName(QStringLiteral("session-video-camera-tiles"));
    setAttribute(Qt::WA_NoSystemBackground);
    setInputs(std::move(inputs));
}

SessionVideoCameraTileLayer::~SessionVideoCameraTileLayer() = default;

void SessionVideoCameraTileLayer::setInputs(Inputs inputs)
{
    // Both comparisons have to be made before m_inputs is overwritten.
    const bool otherCompanions = inputs.companions != m_inputs.companions;
    // Only the presence of an editor matters here. Swapping one editor for another keeps the
    // tiles, and rebuild passes them the new one.
    const bool editorChanged = bool(inputs.framingEditor) != bool(m_inputs.framingEditor);
    m_inputs = std::move(inputs);
    if (otherCompanions)
        m_snapshots = m_inputs.companions ? m_inputs.companions->snapshots().addListener([this] {
            // The companions publish on every change of theirs; the tiles change only with a new map.
            if (m_inputs.companions && m_inputs.companions->snapshots().value() != m_lastSnapshots) {
                // Stored before the rebuild, so the next notification is compared with the map
                // that these tiles are about to show.
                m_lastSnapshots = m_inputs.companions->snapshots().value();
                rebuild();
            }
        })
                                          : Subscription();
    // A tile with an editor is built otherwise than one without.
    if (editorChanged) {
        for (const auto &tile : std::as_const(m_tiles))
            delete tile->outer;
        m_tiles.clear();
    }
    // Without an editor, clicks fall through to what lies under the layer.
    setAttribute(Qt::WA_TransparentForMouseEvents, !m_inputs.framingEditor);
    rebuild();
}

void SessionVideoCameraTileLayer::rebuild()
{
    // With no area, model or layout both lists stay empty, and the clean-up steps below then
    // remove every placeholder and tile.
    const bool bounded = width() > 0 && height() > 0;
    QList<SessionVideoCameraTilePlacement> placements;
    QList<int> placeholderSlots;
    if (bounded && m_inputs.model && m_inputs.layout) {
        placements = sessionVideoCameraTilePlacements(
            QSizeF(size()), *m_inputs.layout, m_inputs.excludedClipGroupId, *m_inputs.model);
        placeholderSlots
            = sessionVideoCameraPlaceholderSlots(*m_inputs.layout, m_inputs.excludedClipGroupId, *m_inputs.model);
    }
    m_placements = placements;
    const SessionVideoCompanionSnapshots empty;
    const SessionVideoCompanionSnapshots &snapshots = m_inputs.companions ? m_inputs.companions->snapshots().value() : empty;

    // Placeholders: one per slot, remade for another layout.
    const bool otherLayout = m_placeholderLayout.lock() != m_inputs.layout;
    m_placeholderLayout = m_inputs.layout;
    for (auto it = m_placeholders.begin(); it != m_placeholders.end();) {
        if (otherLayout || !placeholderSlots.contains(it.key())) {
            delete it.value();
            it = m_placeholders.erase(it);
        }
        else
            ++it;
    }

    QSet<QString> kept;
    QList<QWidget *> order;
    // Finds or makes a slot's placeholder and stretches it over the whole layer, not over the
    // slot's rectangle. If the builder is absent or returns null, nothing is stored and the next
    // rebuild asks again.
    const auto placeholderFor = [&](int slot) {
        QWidget *shown = m_placeholders.value(slot);
        if (!shown && m_inputs.placeholder) {
            shown = m_inputs.placeholder(slot, this);
            if (shown) {
                shown->setObjectName(QStringLiteral("watch-placeholder-%1").arg(slot));
                shown->setAttribute(Qt::WA_TransparentForMouseEvents);
                m_placeholders.insert(slot, shown);
            }
        }
        if (shown) {
            shown->setGeometry(rect());
            shown->show();
            order.append(shown);
        }
    };
    // Draw order: tiles by the layout's order; placeholders where their slot falls in it.
    const QList<int> drawOrder = m_inputs.layout ? m_inputs.layout->widgetIndexesInDrawOrder() : QList<int>();
    for (const int slot : drawOrder) {
        if (placeholderSlots.contains(slot)) {
            placeholderFor(slot);
            continue;
        }
        const auto placement = std::find_if(placements.cbegin(), placements.cend(),
            [slot](const SessionVideoCameraTilePlacement &p) { return p.slot == slot; });
        // Neither list has this slot: it is no visible camera, or it shows the excluded group.
        if (placement == placements.cend())
            continue;
        const auto found = std::find_if(snapshots.cbegin(), snapshots.cend(),
            [&](const auto &entry) { return entry.first == placement->clipGroupId; });
        const SessionVideoCompanionSnapshot *snapshot = found != snapshots.cend() ? &found->second : nullptr;
        const bool noFootage = snapshot && snapshot->outside;
        CameraTileStatusOverlay::Status status;
        status.noFootage = noFootage;
        status.nextFootageMs = snapshot ? snapshot->resumesAtMs : std::nullopt;
        // Only a refusal for lack of heap sets the memory note; a decoder declined on other
        // grounds leaves it off.
        status.heldForMemory = snapshot && snapshot->phase == SessionVideoCompanionPhase::declined
            && snapshot->decline == SessionVideoDecoderDecline::heap;
        CameraTilePreviewVideo::Inputs preview;
        // A tile outside its footage shows no player's picture.
        preview.surface = snapshot && !noFootage ? snapshot->renderSurface : nullptr;
        preview.epoch = snapshot ? snapshot->epoch : 0;
        preview.source = placement->source;
        preview.fit = placement->fit;
        preview.mirror = placement->mirror;
        preview.rotation = placement->rotation;

        const QString key = tileKey(*placement);
        kept.insert(key);
        // Looking up an absent key inserts a null entry, which marks the tile as new. The
        // reference points into the hash, so nothing else may be inserted while it is in use.
        std::shared_ptr<Tile> &tile = m_tiles[key];
        if (!tile) {
            tile = std::make_shared<Tile>();
            if (m_inputs.framingEditor) {
                preview.framing = placement->framing;
                Tile *made = tile.get();
                // The builder fills in made->preview and made->overlay, which the update branch
                // uses on later rebuilds. It borrows preview, status and key by reference, so it
                // belongs to this pass of the loop alone.
                tile->framable = new FramableCameraTile(*placement, m_inputs.framingEditor,
                    [&, made](QWidget *parent) -> CameraTileFramedView * {
                        made->preview = new CameraTilePreviewVideo(preview);
                        made->preview->setObjectName(QStringLiteral("watch-tile-") + key);
                        auto *framed = new StatusFramedView(made->preview, status, m_l10n, parent);
                        made->overlay = framed->overlay();
                        return framed;
                    },
                    std::nullopt, this);
                tile->framable->setObjectName(QStringLiteral("watch-frame-") + key);
                tile->outer = tile->framable;
            }
            else {
                preview.framing = placement->framing;
                tile->preview = new CameraTilePreviewVideo(preview);
                tile->preview->setObjectName(QStringLiteral("watch-tile-") + key);
                tile->overlay = new CameraTileStatusOverlay(tile->preview, status, m_l10n, this);
                tile->outer = tile->overlay;
            }
        }
        else {
            // A framable tile may show a framing other than the placement's, so an existing one is
            // asked for what it shows; otherwise this update would overwrite it.
            preview.framing = tile->framable ? tile->framable->shownFraming() : placement->framing;
            tile->preview->setInputs(preview);
            tile->overlay->setStatus(status);
            if (tile->framable) {
                tile->framable->setEditor(m_inputs.framingEditor);
                tile->framable->setPlacement(*placement);
            }
        }
        // Placement rectangles are fractional and get rounded to whole pixels: a left edge at 10.4
        // lands on 10.
        tile->outer->setGeometry(placement->rect.toRect());
        tile->outer->show();
        order.append(tile->outer);
    }
    // Drops the tiles this pass did not visit, such as those whose slot was hidden, whose clip
    // changed or whose file is gone.
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        if (!kept.contains(it.key())) {
            delete it.value()->outer;
            it = m_tiles.erase(it);
        }
        else
            ++it;
    }
    // Each raise puts a widget on top, so for A, B, C the last one, C, ends uppermost. Reused
    // widgets need this too, since they keep their old stacking when the draw order changes.
    for (QWidget *shown : order)
        shown->raise();
}

void SessionVideoCameraTileLayer::releasePictures()
{
    // The subscription goes first, so that no late snapshot can start a rebuild that hands the
    // surfaces out again. With the companions reset as well, a rebuild after a resize finds no
    // snapshot and sets no surface. Passing the same companions to setInputs later counts as a
    // change and subscribes again.
    m_snapshots = {};
    m_inputs.companions.reset();
    for (const auto &tile : std::as_const(m_tiles)) {
        CameraTilePreviewVideo::Inputs none;
        tile->preview->setInputs(none);
    }
}

void SessionVideoCameraTileLayer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Tile rectangles are worked out from the layer's size, so they have to be resolved again for
    // the new one.
    rebuild();
}

} // namespace quintrel

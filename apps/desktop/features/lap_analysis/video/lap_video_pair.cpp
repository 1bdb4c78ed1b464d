/*
 * Draws the compared laps as a band of video tiles and lets the user reorder them by dragging. A
 * shared LapVideoPairState decides what is shown; the band listens to it, gathers its changes into
 * one queued rebuild, keeps the tiles whose ids remain and refreshes them, then lays them out.
 * Each tile picks one kind of content, a notice or a stack of footage, camera tiles and overlay,
 * and updates it in place while the kind holds. Clicks and drags go back to the state, whose
 * changes come round again as a rebuild.
 */
#include "apps/desktop/features/lap_analysis/video/lap_video_pair.h"

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/video/desktop_session_video_player_adapter.h"
#include "apps/desktop/features/video/desktop_video_view.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/presentation/desktop_session_video_section.h"
#include "apps/desktop/features/session_video/presentation/session_video_camera_tile_layer.h"
#include "apps/desktop/features/video/desktop_stage_footage.h"
#include "apps/desktop/widgets/video_paused_play_button.h"
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_camera_placeholder_widget.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_dot.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_ui/features/video_overlay/presentation/session_video_overlay_preview_widget.h"

#include <QtCore/QMimeData>
#include <QtGui/QDrag>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace quintrel {

namespace {

// Plain text is forced because QLabel otherwise guesses the format, and a lap label holding
// something like a tag would be read as markup.
QLabel *plainLabel(const QString &text, QWidget *parent, const QFont &font, const QColor &color)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

void paintBlack(QWidget *widget)
{
    // Without auto fill a plain QWidget does not paint its palette's window colour, and what lies
    // beneath would show through.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::black);
    widget->setPalette(palette);
}

// The coloured dot before a tile's label.
// The band's background laid over a dragged tile at 60 %.
class LapTileDimmer final : public QWidget {
public:
    explicit LapTileDimmer(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("lap-video-dimmed"));
        // Lies over the whole tile, so it must let the mouse through to the picture and the
        // buttons.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The tile's parent is the band, so this takes the band's own background and the tile
        // seems to fade into it. Without that parent the theme's surface colour is used.
        QColor band = parentWidget() && parentWidget()->parentWidget()
                          ? parentWidget()->parentWidget()->palette().color(QPalette::Window)
                          : DesktopColors::of(DesktopColors::surface);
        band.setAlphaF(0.6);
        QPainter(this).fillRect(rect(), band);
    }
};

// The framed 16:9 picture: a border in the lap's colour around a black area.
class LapTileFrame final : public QWidget {
public:
    explicit LapTileFrame(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("lap-video-picture"));
        setMouseTracking(true);
    }
    void setBorder(QColor colour, double width)
    {
        m_colour = colour;
        m_width = width;
        // Room for the border plus 2 px, kept as contents margins so that the layout inside never
        // covers the line. A width of 1.5 gives 4 px, and 2.5 gives 5 px.
        const int inset = int(std::ceil(width)) + 2;
        setContentsMargins(inset, inset, inset, inset);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_colour, m_width));
        painter.setBrush(Qt::black);
        // A pen is centred on its path, so the rectangle moves in by half the width; otherwise the
        // outer half of the border would be clipped.
        const double half = m_width / 2;
        painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 6, 6);
    }

private:
    QColor m_colour = Qt::white;
    double m_width = 1.5;
};

// The picture's layers, each laid exactly over the whole: footage, camera tiles, overlay.
class LapTileLayers final : public QWidget {
public:
    LapTileLayers() { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // Layers are fitted here on a resize and not when they are added, so code that adds a
        // layer between resizes has to set its geometry itself, as the tile does for footage,
        // camera tiles and overlay.
        for (QWidget *layer : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            layer->setGeometry(rect());
    }
};

DesktopFootageSize footageSizeOf(const std::shared_ptr<LapVideoPlayer> &player)
{
    // The closure holds the player weakly, so a footage widget that keeps it does not keep a
    // dropped player alive. Once the player is gone the size is simply unknown.
    return [weak = std::weak_ptr<LapVideoPlayer>(player)]() -> std::optional<QSize> {
        const auto shown = weak.lock();
        return shown ? shown->state().size : std::nullopt;
    };
}

} // namespace

// The factories below capture raw pointers out of the given services, so the players, timers,
// clock and resolver must outlive the result and whatever still calls it.
LapVideoPairServices lapVideoBandServices(const DesktopSessionVideoServices &video)
{
    LapVideoPairServices services;
    services.timers = video.timers;
    services.clock = video.clock;
    DesktopVideoPlayers *players = video.players;
    services.players = [players]() -> std::shared_ptr<LapVideoPlayer> {
        return std::make_shared<MpvLapVideoPlayer>(players->make(DesktopPlaybackRole::stage));
    };
    TimerService *timers = video.timers;
    const Clock *clock = video.clock;
    services.stages = [players, timers, clock](QString role, SessionVideoDecoderLedger::MachineFacts facts) {
        return std::make_unique<LapTileStage>(desktopSessionVideoPlayerFactory(players->companion()), std::move(role), *timers,
                                              *clock, std::move(facts));
    };
    // Only footage the resolver found as readable regular local files reaches a player.
    SessionVideoClipResolver *resolver = video.clipResolver;
    services.clipsFor = [resolver](SessionRecordingSummary session) -> QCoro::Task<QList<SessionVideoClip>> {
        // A coroutine lambda reaches its captures through the closure object, which may be gone
        // after a suspension. So the resolver is used before the co_await, and what is awaited is
        // a local of the coroutine.
        auto resolving = resolver->clipsFor(std::move(session));
        co_return co_await std::move(resolving);
    };
    services.audioRuntime = SessionAudioRuntime::instance();
    services.localization = video.localization;
    services.catalog = video.catalog;
    services.createVideoViewModel = video.createViewModel;
    services.fileIdentity = [](QString path) { return resolveSessionVideoFileIdentity(std::move(path)); };
    return services;
}

// Takes a snapshot of the model's present state; later changes in the model need a new call. The
// model's address stays in the result, so the result must not be followed to a model that has been
// deleted.
LapVideoComposition lapVideoCompositionOf(const DesktopSessionVideoViewModel &model, const AppLocalizations *l10n)
{
    LapVideoComposition composition;
    composition.viewModel = &model;
    composition.layout = model.layout();
    // A model whose composition has not loaded yet counts as loading too, even when it reports no
    // loading of its own.
    composition.loading = model.loading() || !model.compositionLoaded();
    composition.stageClipGroup = model.backgroundGroup();
    composition.savedReferenceSyncOffsetMs = model.savedReferenceVideoSyncOffsetMs();
    // The first clip of the stage group in the model's order gives the start. Without a stage
    // group, or with no clip in it, the start stays unset.
    for (const SessionVideoClip &clip : model.clips()) {
        if (composition.stageClipGroup && clip.groupId == *composition.stageClipGroup) {
            composition.backgroundStartMs = clip.sessionStartMs;
            break;
        }
    }
    // The map is walked by ascending slot number, which gives the slot order. A group shown in two
    // slots is listed once, and the stage's own group is left out: slots 0, 1 and 2 with groups a,
    // b and a, and b on the stage, give just a.
    const QMap<int, QString> slotClips = model.cameraSlotClips();
    for (const QString &group : slotClips) {
        if (!composition.cameraClipGroups.contains(group) && group != composition.stageClipGroup)
            composition.cameraClipGroups.append(group);
    }
    composition.cameraTileSyncOffsets = model.cameraTileSyncOffsets();
    for (const QString &group : model.groups())
        composition.groupSyncOffsets.insert(group, model.clipGroupSyncOffsetMs(group));
    for (const QString &group : model.groups()) {
        const SessionVideoStageTransform transform = model.stageClipTransform(group, false);
        composition.clipTransforms.insert(group, {transform.mirror, transform.quarterTurns});
        const SessionVideoStageTransform own = model.stageClipTransform(group, true);
        composition.ownClipTransforms.insert(group, {own.mirror, own.quarterTurns});
    }
    const SessionVideoClipFraming framing = model.stageClipFraming(false);
    composition.stageFraming = {framing.panX, framing.panY, framing.zoomScale};
    composition.mirror = model.layout() && model.layout()->mainCameraMirrorImage;
    composition.frameAspectRatio = model.frameAspectRatio();
    composition.frameMeasured = model.frameIsMeasured();
    // Without a layout the function stays empty, so callers must test it before calling. The
    // closure shares ownership of the layout, but holds the catalogue as a plain pointer that has
    // to stay valid as long as the composition is used.
    if (const auto layout = composition.layout) {
        composition.cameraPlaceholder = [layout, l10n](int slotIndex) {
            return VideoOverlayCameraPlaceholder::of(*layout, slotIndex, l10n);
        };
    }
    return composition;
}

// ---- the band ----

LapVideoPair::LapVideoPair(LapVideoPairServices services, LapVideoPairInputs inputs, const AppLocalizations &l10n,
                           QWidget *parent)
    : QWidget(parent), m_l10n(l10n), m_state(std::make_unique<LapVideoPairState>(std::move(services), std::move(inputs)))
{
    setObjectName(QStringLiteral("lap-video-band"));
    setAcceptDrops(true);
    // The listener only queues a rebuild, so the state may announce a change in the middle of its
    // own work without the tiles being altered under it.
    m_changes = m_state->addListener([this] { scheduleRebuild(); });
    if (auto *clock = m_state->inputs().clock) {
        m_clockChanges = clock->addListener([this, clock] {
            // The clock may notify for more than starting and stopping; the tiles' play buttons
            // are touched only when the playing flag has really turned.
            if (clock->isPlaying() == m_lastPlaying)
                return;
            m_lastPlaying = clock->isPlaying();
            for (auto *tile : std::as_const(m_tiles))
                tile->refreshPlayState();
        });
    }
    // The first build runs directly and not through the queue, so the band has its tiles or its
    // message, and a height, when the constructor returns.
    rebuild();
}

LapVideoPair::~LapVideoPair()
{
    *m_alive = false;
    // Both listeners go before the state is told to shut down, so nothing remove() announces can
    // reach a band that is being destroyed.
    m_changes.cancel();
    m_clockChanges.cancel();
    m_state->remove();
}

// Words already on screen change in two steps: the tiles drop their notices' kind here, and the
// queued rebuild then makes notices and control anew.
void LapVideoPair::setCatalogue(const AppLocalizations &l10n)
{
    m_l10n = l10n;
    for (LapVideoTile *tile : std::as_const(m_tiles))
        tile->setCatalogue(l10n);
    // The page's control beside a single tile is built again in the new words.
    if (m_companion) {
        m_companion->deleteLater();
        m_companion = nullptr;
    }
    scheduleRebuild();
}

void LapVideoPair::setInputs(LapVideoPairInputs inputs)
{
    // At once, not at the next rebuild: the page may drop a session's video model after this.
    for (LapVideoTile *tile : std::as_const(m_tiles))
        tile->releaseCameraTilesNotIn(inputs);
    // The rebuild is asked for even if the state announces nothing for these inputs. If it does
    // announce a change, the pending flag merges both requests into one.
    m_state->update(std::move(inputs));
    scheduleRebuild();
}

void LapVideoPair::setRequestedHeight(std::optional<double> height)
{
    // No height means the band picks its own from the number of tiles. An unchanged value stops
    // here and causes no layout.
    if (height == m_requestedHeight)
        return;
    m_requestedHeight = height;
    layoutTiles();
}

void LapVideoPair::setTextScale(double scale)
{
    m_textScale = scale;
    layoutTiles();
}

void LapVideoPair::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The state is told it is shown before it is made active. Hiding only makes it inactive, so
    // the tiles and their ids are still there when the band returns.
    m_state->show();
    m_state->setActive(true);
}

void LapVideoPair::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_state->setActive(false);
}

void LapVideoPair::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutTiles();
}

void LapVideoPair::scheduleRebuild()
{
    // Many state changes arrive in one turn; the band is drawn once after them.
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QMetaObject::invokeMethod(this, [this, alive = m_alive] {
        if (!*alive)
            return;
        // Cleared before the rebuild and not after it, so a change that arrives while rebuilding
        // queues another pass and is not lost.
        m_rebuildPending = false;
        rebuild();
    }, Qt::QueuedConnection);
}

void LapVideoPair::clearMessage()
{
    if (m_message)
        m_message->deleteLater();
    m_message = nullptr;
}

// Shows either one message or the tiles, never both. Tiles are matched by entry id and reused, so
// a picture that is playing survives a change elsewhere in the band; going through the message
// state removes them all, and they are made afresh afterwards.
void LapVideoPair::rebuild()
{
    clearMessage();
    const LapVideoPairState &state = *m_state;
    // True only when loading has ended without failure and neither the analysed session nor
    // another compared one has clips. One lap with footage is enough to get tiles, and the others
    // then show their own notice.
    const bool noFootage = !state.isLoading() && !state.hasFailed() && state.analysedClips().isEmpty()
                           && !state.hasOtherSessionFootage();
    if (m_companion && !state.inputs().companion) {
        m_companion->deleteLater();
        m_companion = nullptr;
    }
    if (state.isLoading() || state.hasFailed() || noFootage) {
        for (auto *tile : std::as_const(m_tiles))
            tile->deleteLater();
        m_tiles.clear();
        for (auto *slot : std::as_const(m_slots))
            slot->deleteLater();
        m_slots.clear();
        // No motion may outlive its tile's id here. A tick still running finds the map empty and
        // cancels itself in stepMotions().
        m_motions.clear();
        if (m_companion)
            m_companion->hide();
        auto *box = new QWidget(this);
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 24, 0, 24);
        if (state.isLoading()) {
            box->setObjectName(QStringLiteral("lap-video-loading"));
            auto *progress = new QProgressBar(box);
            // A range from 0 to 0 makes the bar run without end, as there is no progress to
            // report.
            progress->setRange(0, 0);
            progress->setTextVisible(false);
            progress->setFixedWidth(120);
            column->addWidget(progress, 0, Qt::AlignCenter);
        } else if (state.hasFailed()) {
            box->setObjectName(QStringLiteral("lap-video-load-error"));
            column->addWidget(plainLabel(m_l10n->desktopSessionVideoLoadError(), box, DesktopTheme::font(DesktopTextRole::bodyMedium),
                                         DesktopColors::of(DesktopColors::error)),
                              0, Qt::AlignCenter);
        } else {
            box->setObjectName(QStringLiteral("lap-video-no-footage"));
            auto *label = plainLabel(state.inputs().ownSession ? m_l10n->desktopSessionVideoNotImported() : m_l10n->desktopSessionVideoAbsent(),
                                     box, DesktopTheme::font(DesktopTextRole::bodyMedium),
                                     DesktopColors::of(DesktopColors::onSurfaceVariant));
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignCenter);
            column->addWidget(label);
            // The button is offered only when the page can act on it. It passes no entry id, since
            // the message stands for the whole band and not for one lap.
            if (state.inputs().onAddFootage) {
                auto *add = new QPushButton(m_l10n->desktopAddFootage(), box);
                add->setObjectName(QStringLiteral("lap-video-add-session-footage"));
                connect(add, &QPushButton::clicked, this, [this] { m_state->addFootage(std::nullopt); });
                column->addWidget(add, 0, Qt::AlignCenter);
            }
        }
        m_message = box;
        box->show();
        layoutTiles();
        return;
    }
    const QStringList ids = state.slotIds();
    // Tiles whose lap has left the band go first. erase() already returns the next entry, so the
    // iterator advances by hand only when the tile stays. A motion goes with its tile.
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        if (!ids.contains(it.key())) {
            it.value()->deleteLater();
            m_motions.remove(it.key());
            it = m_tiles.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_slots.begin(); it != m_slots.end();) {
        if (!ids.contains(it.key())) {
            it.value()->deleteLater();
            it = m_slots.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto &id : ids) {
        if (m_slots.contains(id))
            continue;
        // An empty widget under each tile that marks the tile's place. It takes its final position
        // at once in layoutTiles(), while the tile above it may still be gliding there.
        auto *slot = new QWidget(this);
        slot->setObjectName(QStringLiteral("lap-video-slot-") + id);
        slot->setAttribute(Qt::WA_TransparentForMouseEvents);
        slot->lower();
        slot->show();
        m_slots.insert(id, slot);
    }
    // Built once and kept through later rebuilds; a new catalogue or an input without the builder
    // drops it. The builder may return null, which leaves the holder empty. It stays hidden until
    // layoutTiles() finds room.
    if (state.inputs().companion && !m_companion) {
        auto *beside = new QWidget(this);
        beside->setObjectName(QStringLiteral("lap-video-beside-single"));
        auto *fill = new QVBoxLayout(beside);
        fill->setContentsMargins(0, 0, 0, 0);
        if (QWidget *control = state.inputs().companion(beside))
            fill->addWidget(control);
        beside->hide();
        m_companion = beside;
    }
    const auto entries = state.shown();
    for (const auto &id : ids) {
        LapVideoTile *tile = m_tiles.value(id);
        if (!tile) {
            tile = new LapVideoTile(*m_state, id, m_l10n, this);
            m_tiles.insert(id, tile);
            // A child added to a parent that is already visible stays hidden until it is shown
            // explicitly.
            tile->show();
        }
        // The first entry of shown() is the primary one and gets the thicker border, whichever
        // slot it stands in. Dragging needs at least two tiles, as one alone has nothing to change
        // places with.
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries[i].id() == id)
                tile->refresh(entries[i], i == 0, ids.size() >= 2);
        }
    }
    layoutTiles();
}

// Places everything for the current width and fixes the band's height to what that needs. A
// message takes its own hint as height and no tiles takes zero; otherwise the grid decides. Safe
// to call again at any time, since a tile already gliding to the same target is left to finish.
void LapVideoPair::layoutTiles()
{
    const int shown = int(m_tiles.size());
    const double chrome = lapVideoTileChrome(m_textScale);
    const double requested = m_requestedHeight ? *m_requestedHeight : automaticBandHeight(shown);
    if (m_message) {
        m_message->setGeometry(0, 0, width(), m_message->sizeHint().height());
        m_bandHeight = m_message->sizeHint().height();
        setMinimumHeight(m_bandHeight);
        setMaximumHeight(m_bandHeight);
        return;
    }
    if (shown == 0) {
        m_bandHeight = 0;
        setMinimumHeight(0);
        setMaximumHeight(0);
        return;
    }
    const double width = this->width() > 0 ? this->width() : 960;
    // The control stands beside a single tile and has no place among several. It grows with the
    // text scale up to a limit: 112 px at scale 1, 168 at 1.5, and 200 at 2, where 224 is cut
    // back.
    const std::optional<double> companionWidth =
        m_companion && shown == 1 ? std::optional(std::min(112.0 * m_textScale, 200.0)) : std::nullopt;
    const auto layout = lapVideoBandLayout(width, requested, shown, chrome, companionWidth);
    LapTileGrid grid{shown, layout.columns, layout.tileWidth, layout.slotHeight, width, 0};
    // The state gets the very grid the tiles are placed by, so a drag position is matched to the
    // slots as they are on screen.
    m_state->setGrid(grid);
    const QStringList ids = m_state->slotIds();
    // The marker of a lone tile also spans the control beside it and the gap of 12 px between
    // them.
    const double slotWidth = layout.tileWidth + (layout.companionShown ? 12 + layout.companionWidth : 0.0);
    for (int slot = 0; slot < ids.size(); ++slot) {
        QPointF at = grid.slotTopLeft(slot);
        // Right to left, the first tile stands at the right.
        if (isRightToLeft())
            at.setX(width - at.x() - layout.tileWidth);
        const QPoint topLeft(int(std::lround(at.x())), int(std::lround(at.y())));
        const QRect tileRect(topLeft, QSize(int(layout.tileWidth), int(layout.slotHeight)));
        if (QWidget *place = m_slots.value(ids[slot])) {
            // QRect::right() is the last pixel inside the rectangle, one less than the edge, so 1
            // is added wherever the outer edge is meant. Right to left, the control lies left of
            // the tile and the marker has to start there.
            const int slotLeft = isRightToLeft() ? tileRect.right() + 1 - int(std::lround(slotWidth)) : tileRect.left();
            place->setGeometry(QRect(QPoint(slotLeft, tileRect.top()), QSize(int(std::lround(slotWidth)), tileRect.height())));
        }
        if (LapVideoTile *tile = m_tiles.value(ids[slot]))
            placeTile(tile, ids[slot], tileRect);
        if (m_companion && slot == 0 && layout.companionShown) {
            // As tall as the tile's framed picture, level with its bottom, 12 beyond its edge.
            const double side = layout.companionWidth;
            // For a tile 489 px wide this is (489 - 9) * 9 / 16 + 9 = 279 px.
            const int height = int(std::lround((layout.tileWidth - 9) * 9.0 / 16.0 + 9));
            const int left = isRightToLeft() ? tileRect.left() - 12 - int(std::lround(side)) : tileRect.right() + 1 + 12;
            m_companion->setGeometry(QRect(QPoint(left, tileRect.bottom() + 1 - height), QSize(int(std::lround(side)), height)));
            m_companion->show();
            m_companion->raise();
        }
    }
    if (m_companion && !layout.companionShown)
        m_companion->hide();
    // Rounded up so that the last row of pixels is not cut off. Equal minimum and maximum keep a
    // surrounding layout from stretching or squeezing the band.
    m_bandHeight = int(std::ceil(layout.bandHeight));
    setMinimumHeight(m_bandHeight);
    setMaximumHeight(m_bandHeight);
}

void LapVideoPair::placeTile(LapVideoTile *tile, const QString &id, QRect target)
{
    const LapVideoPairServices &services = m_state->services();
    // Tiles glide to their new slots while a drag reorders them or a cancelled one settles;
    // every other change puts them in place at once.
    const bool moving = (m_state->draggedId() || m_state->isSettling()) && services.timers && services.clock
        && tile->isVisible() && !tile->geometry().isEmpty();
    const auto running = m_motions.find(id);
    if (!moving || tile->geometry() == target) {
        // A glide cut short here still reports moveSettled(), just as one that runs to its end
        // does in stepMotions(); otherwise the state would go on waiting for it.
        const bool wasMoving = running != m_motions.end();
        if (wasMoving)
            m_motions.erase(running);
        tile->setGeometry(target);
        if (wasMoving)
            m_state->moveSettled();
        return;
    }
    // Layout can run many times during one glide. Starting again for the same target would reset
    // the start time on each run, and the tile would hardly get anywhere.
    if (running != m_motions.end() && running->to == target)
        return;
    // A new target starts from where the tile is now, so a tile sent elsewhere halfway turns
    // without a jump. It replaces the old motion, so the two together settle once.
    m_motions.insert(id, Motion{tile->geometry(), target, services.clock->monotonicMs()});
    if (!m_motionTick.isActive())
        m_motionTick = services.timers->periodic(16, [this, alive = m_alive] {
            if (*alive)
                stepMotions();
        });
}

// One tick moves all gliding tiles, each by its own start time. The position comes from the clock
// and not from the number of ticks, so late ticks make the glide coarser but not longer.
void LapVideoPair::stepMotions()
{
    const qint64 now = m_state->services().clock->monotonicMs();
    QStringList settled;
    for (auto it = m_motions.begin(); it != m_motions.end(); ++it) {
        LapVideoTile *tile = m_tiles.value(it.key());
        const double t = std::clamp(double(now - it->startMs) / kMoveMs, 0.0, 1.0);
        // Fast at first and slow at the end: at half the time 1 - 0.5^3 = 0.875 of the way is
        // done, so a move from 0 to 400 stands at 350. At t = 1 the result is exactly the target.
        const double eased = 1.0 - std::pow(1.0 - t, 3);
        const auto mix = [eased](int a, int b) { return int(std::lround(a + (b - a) * eased)); };
        if (tile) {
            tile->setGeometry(QRect(QPoint(mix(it->from.left(), it->to.left()), mix(it->from.top(), it->to.top())),
                                    QSize(mix(it->from.width(), it->to.width()), mix(it->from.height(), it->to.height()))));
        }
        if (t >= 1.0)
            settled.append(it.key());
    }
    // Removed after the loop, since removing inside it would upset the iterator. The state is told
    // last, when the map and the tick already agree on what still moves.
    for (const QString &id : settled)
        m_motions.remove(id);
    if (m_motions.isEmpty())
        m_motionTick.cancel();
    for (qsizetype i = 0; i < settled.size(); ++i)
        m_state->moveSettled();
}

// The inverse of the mirroring in layoutTiles(). In a band 1000 px wide laid out right to left, a
// pointer at x = 900 is over the first tile and becomes x = 100 for the grid.
QPointF LapVideoPair::gridPoint(QPointF point) const
{
    // The grid counts slots from the left; right to left they are placed from the right.
    return isRightToLeft() ? QPointF(width() - point.x(), point.y()) : point;
}

// The id in the mime data must name a tile of this band, so a drag from elsewhere whose id is not
// found here is turned down.
bool LapVideoPair::acceptsId(const QString &id) const
{
    return m_tiles.contains(id);
}

void LapVideoPair::dragEnterEvent(QDragEnterEvent *event)
{
    // If the enter event is not accepted, Qt sends this widget no moves and no drop for that drag.
    const QString id = QString::fromUtf8(event->mimeData()->data(kTileMime));
    if (acceptsId(id))
        event->acceptProposedAction();
}

void LapVideoPair::dragMoveEvent(QDragMoveEvent *event)
{
    const QString id = QString::fromUtf8(event->mimeData()->data(kTileMime));
    if (!acceptsId(id))
        return;
    event->acceptProposedAction();
    m_state->dragOver(gridPoint(event->position()));
}

void LapVideoPair::dragLeaveEvent(QDragLeaveEvent *)
{
    m_state->dragLeft();
}

void LapVideoPair::dropEvent(QDropEvent *event)
{
    const QString id = QString::fromUtf8(event->mimeData()->data(kTileMime));
    if (!acceptsId(id))
        return;
    event->acceptProposedAction();
    // The order is brought up to the point of release before the drag is ended as done; the last
    // move event may have been somewhere else.
    m_state->dragOver(gridPoint(event->position()));
    m_state->endDrag(true);
}

// ---- one tile ----

LapVideoTile::LapVideoTile(LapVideoPairState &state, QString entryId, const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent), m_state(state), m_id(std::move(entryId)), m_l10n(l10n)
{
    // A caption row on top and the picture taking the rest of the height. Nothing lap-specific is
    // filled in yet: texts, colours and content come with the first refresh(), which the band
    // calls right after making the tile.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *caption = new QHBoxLayout;
    caption->setContentsMargins(0, 0, 0, 0);
    caption->setSpacing(6);
    m_dot = new DesktopDot(8, this);
    caption->addWidget(m_dot);
    QFont labelFont = DesktopTheme::font(DesktopTextRole::labelSmall);
    labelFont.setBold(true);
    // Spaced letters would break the joins of Arabic words.
    if (QGuiApplication::layoutDirection() != Qt::RightToLeft)
        labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    m_label = plainLabel({}, this, labelFont, DesktopColors::of(DesktopColors::onSurface));
    m_label->setObjectName(QStringLiteral("lap-video-label"));
    caption->addWidget(m_label);
    // A stretch on either side of the speed keeps it between the label and the lap time, and keeps
    // those two at their ends while it is hidden.
    caption->addStretch(1);
    m_speed = plainLabel({}, this, DesktopTheme::monospaceFont(12), DesktopColors::of(DesktopColors::onSurfaceVariant));
    m_speed->setObjectName(QStringLiteral("lap-video-speed"));
    m_speed->setToolTip(l10n.desktopLapAnalysisPlaybackSpeed());
    m_speed->setAccessibleName(l10n.desktopLapAnalysisPlaybackSpeed());
    m_speed->hide();
    caption->addWidget(m_speed);
    caption->addStretch(1);
    m_unaligned = new QLabel(this);
    m_unaligned->setObjectName(QStringLiteral("lap-video-unaligned"));
    m_unaligned->setPixmap(desktopIcon(QStringLiteral("link_off"), DesktopColors::of(DesktopColors::onSurfaceVariant), 14).pixmap(14, 14));
    m_unaligned->setToolTip(l10n.desktopLapAnalysisNotTrackMatched());
    m_unaligned->hide();
    caption->addWidget(m_unaligned);
    m_lapTime = plainLabel({}, this, DesktopTheme::monospaceFont(12), Qt::white);
    m_lapTime->setObjectName(QStringLiteral("lap-video-lap-time"));
    caption->addWidget(m_lapTime);
    m_sound = new QToolButton(this);
    m_sound->setObjectName(QStringLiteral("lap-video-sound"));
    m_sound->setAutoRaise(true);
    connect(m_sound, &QToolButton::clicked, this, [this] { m_state.listenTo(m_id); });
    caption->addWidget(m_sound);
    column->addLayout(caption);
    // The dimmer belongs to no layout, because it has to lie over caption and picture together;
    // resizeEvent() fits it to the tile.
    m_dimmer = new LapTileDimmer(this);
    m_picture = new LapTileFrame(this);
    // Hover and size changes of the picture are events of that child widget, so the tile watches
    // them through eventFilter().
    m_picture->installEventFilter(this);
    auto *pictureLayout = new QVBoxLayout(m_picture);
    pictureLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_picture, 1);
    m_playButton = new VideoPausedPlayButton([this] { m_state.togglePlaybackFromTile(m_id); }, l10n, m_picture);
    m_playButton->hide();
}

void LapVideoTile::showContent(QWidget *content)
{
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    m_picture->layout()->addWidget(content);
    content->show();
    // A widget added later is stacked above its older siblings, so fresh content would otherwise
    // cover the button.
    m_playButton->raise();
}

// An emptied kind equals none of those refresh() chooses from, so the next refresh takes the path
// that builds the content anew.
void LapVideoTile::setCatalogue(const AppLocalizations &l10n)
{
    m_l10n = l10n;
    // A tile showing a notice builds it again; a playing picture has no words of its own here.
    if (m_contentKind != QStringLiteral("video"))
        m_contentKind.clear();
}

// Brings the tile in line with the state. The caption is set on each call; the content is rebuilt
// only when its kind changes and is otherwise updated in place, so the video widgets survive
// ordinary changes. An id for which the state has no side leaves the tile as it was.
void LapVideoTile::refresh(const LapVideoEntry &entry, bool primary, bool canDrag)
{
    const auto side = m_state.sideFor(m_id);
    if (!side)
        return;
    m_canDrag = canDrag;
    m_entry = entry;
    // A tile that cannot be dragged leaves the cursor to what lies under the pointer.
    if (canDrag)
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
    // A lap of the analysed session is named by number and start, such as lap-video-3-120000. Laps
    // from another session and stitched laps use the entry id.
    setObjectName(!entry.optimalPlan && !entry.session
                      ? QStringLiteral("lap-video-%1-%2").arg(entry.lap.number).arg(entry.lap.startedAtMs)
                      : QStringLiteral("lap-video-") + entry.id());
    m_dimmer->setVisible(m_state.draggedId() == m_id);
    if (m_dimmer->isVisible())
        m_dimmer->raise();
    m_dot->setColour(entry.colour);
    m_label->setText(entry.label ? *entry.label : m_l10n->liveLapNumber(entry.lap.number));
    m_lapTime->setText(firstStrongIsolated(formatLapDurationMs(entry.lap.durationMs)));
    QPalette timePalette = m_lapTime->palette();
    timePalette.setColor(QPalette::WindowText, entry.colour);
    m_lapTime->setPalette(timePalette);
    m_unaligned->setVisible(m_state.isUnaligned(m_id));
    const bool audible = m_state.audibleEntryId() == m_id;
    m_sound->setProperty("audible", audible);
    // The tile as automation finds it: by whether its lap is the one heard.
    setProperty("heard", audible);
    m_sound->setIcon(desktopIcon(audible ? QStringLiteral("volume_up") : QStringLiteral("volume_off"),
                                 audible ? entry.colour : DesktopColors::of(DesktopColors::onSurfaceVariant), 18));
    const QString soundText = audible ? m_l10n->desktopLapAnalysisLapSoundPlaying() : m_l10n->desktopLapAnalysisListenToLap();
    m_sound->setToolTip(soundText);
    m_sound->setAccessibleName(soundText);
    // The constructor makes the picture as a LapTileFrame and nothing replaces it, so the cast
    // holds.
    static_cast<LapTileFrame *>(m_picture)->setBorder(entry.colour, primary ? 2.5 : 1.5);

    // The listener keeps a plain pointer to the side, so it is set up again as soon as the id is
    // served by another side object, and is left alone while the side stays the same.
    if (m_rateSide != side.get()) {
        m_rateSide = side.get();
        m_rate = side->appliedRate().addListener([this, side = side.get()] {
            const auto rate = side->appliedRate().value();
            m_speed->setVisible(rate.has_value());
            if (rate) {
                m_speed->setText(lapVideoSpeedLabel(*rate));
                m_speed->setAccessibleDescription(m_speed->text());
            }
        });
    }

    QString kind;
    // The order is the precedence. A failed clip shows the retry button even if the tile is also
    // held for memory, and video is left for when nothing stands in its way.
    if (side->failedClip())
        kind = QStringLiteral("failed");
    else if (m_state.awaitingComposition(*side, entry))
        kind = QStringLiteral("loading");
    else if (m_state.isHeldForMemory(m_id))
        kind = QStringLiteral("held");
    else if (!side->sync.footageAtCursor || !side->player())
        kind = QStringLiteral("nofootage");
    else
        kind = QStringLiteral("video");
    if (kind == m_contentKind) {
        if (kind == QStringLiteral("video")) {
            // A cut hands the picture to another player: the footage layers follow, keyed by player.
            if (m_shownPlayer != side->player().get()) {
                m_shownPlayer = side->player().get();
                m_overlayFollow = side->player()->changes().addListener([this] { updateOverlay(); });
            }
            // Footage goes before camera tiles and overlay: it raises its own widgets, and the
            // later steps put theirs back on top.
            updateFootage(*side);
            updateCameraTiles(*side);
        }
        updateOverlay();
        refreshPlayState();
        return;
    }
    // The pointers below lead into the old content, which showContent() will delete. They are
    // cleared first so that no later update touches a dying widget; the footage widgets need no
    // deletion of their own, as they are children of that content.
    m_contentKind = kind;
    m_shownPlayer = nullptr;
    m_footageFrame = nullptr;
    m_footages.clear();
    m_cameraTiles = nullptr;
    m_cameraModel = nullptr;
    m_cameraLayout.reset();
    m_overlayArea = nullptr;
    m_overlay = nullptr;
    auto *content = new QWidget(m_picture);
    paintBlack(content);
    auto *box = new QVBoxLayout(content);
    box->setContentsMargins(8, 8, 8, 8);
    const QFont small = DesktopTheme::font(DesktopTextRole::bodySmall);
    const QColor muted = DesktopColors::of(DesktopColors::onSurfaceVariant);
    if (kind == QStringLiteral("failed")) {
        auto *retry = new QPushButton(desktopIcon(QStringLiteral("refresh"), Qt::white, 18), m_l10n->desktopSessionVideoLoadError(), content);
        retry->setObjectName(QStringLiteral("lap-video-retry"));
        connect(retry, &QPushButton::clicked, this, [this] { m_state.retry(m_id); });
        box->addWidget(retry, 0, Qt::AlignCenter);
    } else if (kind == QStringLiteral("held")) {
        auto *label = plainLabel(m_l10n->videoCameraTileHeldForMemory(), content, small, muted);
        label->setObjectName(QStringLiteral("lap-video-held"));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        box->addWidget(label);
    } else if (kind == QStringLiteral("nofootage")) {
        auto *label = plainLabel(m_l10n->desktopLapAnalysisNoLapFootage(), content, small, muted);
        label->setObjectName(QStringLiteral("lap-video-no-lap-footage"));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        box->addWidget(label);
        const bool ownLap = !entry.optimalPlan && !entry.session;
        // Footage can be added only for a lap of the analysed session that has no clip anywhere in
        // its span. If the cursor merely stands in a gap between clips, the notice appears without
        // the button.
        if (m_state.inputs().onAddFootage && ownLap && !side->sync.footageAtCursor
            && !lapHasAnyFootage(m_state.analysedClipsAsPlayed(), entry.lap, m_state.phoneClockLagOf(m_state.inputs().session))) {
            auto *add = new QPushButton(m_l10n->desktopAddFootage(), content);
            add->setObjectName(QStringLiteral("lap-video-add-footage"));
            connect(add, &QPushButton::clicked, this, [this] { m_state.addFootage(m_id); });
            box->addWidget(add, 0, Qt::AlignCenter);
        }
    } else if (kind == QStringLiteral("video")) {
        box->setContentsMargins(0, 0, 0, 0);
        const auto player = side->player();
        m_shownPlayer = player.get();
        auto *layers = new LapTileLayers;
        // Shaped as the footage is, turned as the current clip is; letterboxed in the 16:9 picture.
        m_footageFrame = new DesktopFootageFrame(16.0 / 9.0, 0, {}, nullptr, {}, layers, content);
        m_footageFrame->setAttribute(Qt::WA_TransparentForMouseEvents);
        box->addWidget(m_footageFrame);
        // A set overlay area is the sign that video content is up. The update methods return at
        // once without it, so it must be set before they are called.
        m_overlayArea = layers;
        updateFootage(*side);
        updateCameraTiles(*side);
        // The overlay follows the frame on screen, not the clock.
        m_overlayFollow = player->changes().addListener([this] { updateOverlay(); });
    } else {
        m_overlayFollow.cancel();
    }
    showContent(content);
    updateOverlay();
    refreshPlayState();
}

void LapVideoTile::updateOverlay()
{
    // With a notice on show there is no area to draw on. A player listener left from earlier video
    // content ends here.
    if (!m_overlayArea)
        return;
    const auto side = m_state.sideFor(m_id);
    const LapVideoPairServices &services = m_state.services();
    // Laps of this session draw with the page's own overlay; others bring their own builder.
    const LapVideoOverlayBuilder &builder =
        m_entry.session || m_entry.optimalPlan ? m_entry.overlayBuilder : m_state.inputs().overlayBuilder;
    std::optional<SessionVideoOverlayPreviewConfig> config;
    // Timers and clock are tested here because the preview widget created below takes them by
    // reference.
    if (builder && side && side->player() && side->currentClip() && services.timers && services.clock) {
        const auto telemetry = m_state.telemetryMsForFrame(*side, side->player()->state().positionMs);
        // No key stands for the analysed session, as in LapVideoFootage.
        const std::optional<QString> key = side->session() ? std::optional<QString>(side->session()->storageKey())
                                                           : std::nullopt;
        // The tile's own player: one paused at its lap's end draws still while the clock runs on.
        if (telemetry)
            config = builder(*telemetry, side->player()->state().isPlaying, key);
    }
    if (!config) {
        // Hidden and not deleted: the overlay can come back with the next frame and then just
        // takes a new config.
        if (m_overlay)
            m_overlay->hide();
        return;
    }
    QWidget *area = m_overlayArea;
    if (!m_overlay) {
        m_overlay = new SessionVideoOverlayPreviewWidget(*config, m_state.inputs().chaseMapLayerBuilder, *services.timers,
                                                         *services.clock, services.catalog,
                                                         services.localization, area);
        m_overlay->setObjectName(QStringLiteral("lap-video-overlay"));
        m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Fitted by hand, since the layers are resized only when the area itself changes size.
        m_overlay->setGeometry(area->rect());
    } else {
        m_overlay->setConfig(*config, m_state.inputs().chaseMapLayerBuilder);
    }
    m_overlay->show();
    m_overlay->raise();
}

// While paused the button stays visible as play; during playback it appears as pause under the
// pointer. Without a clock the tile counts as paused, and without video there is no button.
void LapVideoTile::refreshPlayState()
{
    const bool hasVideo = m_contentKind == QStringLiteral("video");
    const auto *clock = m_state.inputs().clock;
    const bool playing = clock && clock->isPlaying();
    m_playButton->setObjectName(playing ? QStringLiteral("lap-video-hover-pause") : QStringLiteral("lap-video-paused-play"));
    m_playButton->setShowsPause(playing);
    m_playButton->setVisible(hasVideo && (!playing || m_hovered));
    m_playButton->raise();
}

// Keeps one footage widget per player, for the current and the standby one. At a cut the standby's
// widget is already there with its renderer, so the change of picture is a new stacking order and
// not a new widget.
void LapVideoTile::updateFootage(const LapVideoSide &side)
{
    if (!m_overlayArea)
        return;
    struct Wanted {
        std::shared_ptr<LapVideoPlayer> player;
        std::optional<SessionVideoClip> clip;
        bool current = false;
    };
    std::vector<Wanted> wanted;
    const std::shared_ptr<LapVideoPlayer> &current = side.player();
    // The standby player lies under the current one for as long as it exists.
    if (side.standbyPlayer() && side.standbyPlayer() != current)
        wanted.push_back({side.standbyPlayer(), side.standbyClip(), false});
    if (current)
        wanted.push_back({current, side.currentClip(), true});
    // A widget goes when its player has been destroyed or is neither current nor standby any more.
    // The list holds players weakly, so it does not keep them alive itself.
    std::erase_if(m_footages, [&wanted](const Footage &footage) {
        const auto player = footage.player.lock();
        const bool keep = player && std::any_of(wanted.begin(), wanted.end(), [&](const Wanted &w) { return w.player == player; });
        if (!keep)
            footage.footage->deleteLater();
        return !keep;
    });
    for (const Wanted &w : wanted) {
        // The picture is taken for each player's own clip, so the standby already has the pan,
        // zoom and turns of its clip before the cut reveals it.
        const LapVideoPicture picture = m_state.pictureOf(m_entry, w.clip);
        const DesktopFootageTransform transform{picture.transform.mirror, picture.transform.quarterTurns};
        const CameraTileFraming framing{picture.framing.panX, picture.framing.panY, picture.framing.zoomScale};
        const QString group = w.clip ? w.clip->groupId : QString();
        auto found = std::find_if(m_footages.begin(), m_footages.end(),
                                  [&w](const Footage &footage) { return footage.player.lock() == w.player; });
        if (found == m_footages.end()) {
            auto *view = new DesktopVideoView;
            view->setAttribute(Qt::WA_TransparentForMouseEvents);
            // A player without an mpv backend gets a view with no renderer.
            if (MpvVideoPlayback *mpv = w.player->mpv())
                view->setRenderer(mpv->renderer());
            auto *footage = new DesktopStageFootage(group, footageSizeOf(w.player), &w.player->changes(), transform, framing,
                                                    nullptr, view, m_overlayArea);
            paintBlack(footage);
            footage->setGeometry(m_overlayArea->rect());
            footage->show();
            m_footages.push_back({w.player, footage, view});
            found = std::prev(m_footages.end());
        } else {
            found->footage->setClip(group, transform, framing, nullptr);
        }
        // The object name follows the role and not the widget, so the two names change places at a
        // cut. The current player comes last in the list, so raising in turn leaves it on top.
        found->view->setObjectName(w.current ? QStringLiteral("lap-video-frame") : QStringLiteral("lap-tile-standby-frame"));
        found->footage->raise();
    }
    // Raising the footage has put it above its siblings; camera tiles and then the overlay go back
    // over it, in this order.
    if (m_cameraTiles)
        m_cameraTiles->raise();
    if (m_overlay)
        m_overlay->raise();
    if (m_footageFrame && current) {
        const auto composition = m_state.compositionOf(m_entry);
        const int turns = m_state.pictureOf(m_entry, side.currentClip()).transform.quarterTurns;
        // A stitched lap cuts between cameras: once the composition measured its frame, that shape holds.
        const bool followsPlayer = !m_entry.optimalPlan || !composition || !composition->frameMeasured;
        m_footageFrame->setFootage(composition ? composition->frameAspectRatio : 16.0 / 9.0, turns,
                                   followsPlayer ? footageSizeOf(current) : DesktopFootageSize(),
                                   followsPlayer ? &current->changes() : nullptr);
    }
}

// Needs a stage with a clip and a composition with layout and view model. If one of these is
// missing the layer is removed, not emptied, and is created again once they are back.
void LapVideoTile::updateCameraTiles(const LapVideoSide &side)
{
    if (!m_overlayArea)
        return;
    const auto composition = m_state.compositionOf(m_entry);
    LapTileStage *stage = side.stage();
    if (!stage || !composition || !composition->layout || !composition->viewModel || !stage->clip()) {
        if (m_cameraTiles)
            m_cameraTiles->deleteLater();
        m_cameraTiles = nullptr;
        m_cameraModel = nullptr;
        m_cameraLayout.reset();
        return;
    }
    // The camera already on the stage is left out, so that the same picture does not appear again
    // in a small tile.
    const std::optional<QString> excluded = stage->clip()->groupId;
    // refresh() comes here on many changes that do not concern the cameras, so equal inputs leave
    // the layer alone.
    if (m_cameraTiles && m_cameraModel == composition->viewModel && m_cameraLayout == composition->layout
        && m_cameraExcluded == excluded && m_cameraComposition == composition) {
        return;
    }
    SessionVideoCameraTileLayer::Inputs inputs;
    inputs.model = composition->viewModel;
    inputs.layout = composition->layout;
    // The placeholder maker is called later by the layer, so it takes its own copies of the
    // catalogue holder and the layout pointer and does not reach back into this tile.
    const HeldCatalogue l10n = m_l10n;
    const std::shared_ptr<const SessionVideoLayoutDocument> layout = composition->layout;
    inputs.placeholder = [layout, l10n](int slot, QWidget *parent) -> QWidget * {
        return new VideoOverlayCameraPlaceholderWidget(*layout, slot, &l10n.get(), parent);
    };
    inputs.excludedClipGroupId = excluded;
    // Ownership of the decoders is shared with the stage, so they stay valid for the layer even if
    // the stage goes first.
    inputs.companions = stage->sharedCompanionDecoders();
    if (!m_cameraTiles) {
        m_cameraTiles = new SessionVideoCameraTileLayer(std::move(inputs), m_l10n, m_overlayArea);
        m_cameraTiles->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_cameraTiles->setGeometry(m_overlayArea->rect());
        m_cameraTiles->show();
    } else {
        m_cameraTiles->setInputs(std::move(inputs));
    }
    m_cameraModel = composition->viewModel;
    m_cameraLayout = composition->layout;
    m_cameraExcluded = excluded;
    m_cameraComposition = composition;
    m_cameraTiles->raise();
    if (m_overlay)
        m_overlay->raise();
}

// Called with the coming inputs before the state gets them. The layer is kept if the band's
// composition or an entry's still names its view model. The model is compared by address and not
// read.
void LapVideoTile::releaseCameraTilesNotIn(const LapVideoPairInputs &inputs)
{
    if (!m_cameraTiles)
        return;
    const auto holds = [this](const std::optional<LapVideoComposition> &composition) {
        return composition && composition->viewModel == m_cameraModel;
    };
    bool kept = holds(inputs.composition);
    for (const LapVideoEntry &entry : inputs.entries)
        kept = kept || holds(entry.composition);
    if (kept)
        return;
    // deleteLater() acts only when control returns to the event loop, and the model may be gone by
    // then, so the layer is first given empty inputs.
    m_cameraTiles->setInputs({});
    m_cameraTiles->deleteLater();
    m_cameraTiles = nullptr;
    m_cameraModel = nullptr;
    m_cameraLayout.reset();
    m_cameraComposition.reset();
}

bool LapVideoTile::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_picture) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
            const bool hovered = event->type() == QEvent::Enter;
            // Only a real change of hover reaches the button. The event is passed on in any case,
            // so watching it takes nothing away from the picture.
            if (hovered != m_hovered) {
                m_hovered = hovered;
                refreshPlayState();
            }
        } else if (event->type() == QEvent::Resize) {
            refreshPlayState();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LapVideoTile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_dimmer->setGeometry(rect());
}

void LapVideoTile::mousePressEvent(QMouseEvent *event)
{
    // The point serves two ends: distance from it starts a drag, and if it is still set at release
    // the press was a click.
    if (event->button() == Qt::LeftButton)
        m_pressAt = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void LapVideoTile::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressAt || !m_canDrag || !(event->buttons() & Qt::LeftButton)
        || (event->position().toPoint() - *m_pressAt).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared so that the release after a drag does not also toggle playback, and further moves do
    // not start a second drag.
    m_pressAt.reset();
    auto *mime = new QMimeData;
    mime->setData(LapVideoPair::kTileMime, m_id.toUtf8());
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    const QSizeF size = lapVideoDragFeedbackSize(width());
    drag->setPixmap(lapVideoDragPicture(size, m_entry.colour, m_label->text(), layoutDirection()));
    drag->setHotSpot(QPoint(int(size.width() / 2), int(size.height() / 2)));
    // The state must know of the drag before exec(), which blocks in an event loop of its own; the
    // band's drag events and queued rebuilds run inside it.
    m_state.startDrag(m_id);
    // A rebuild during the drag may delete this tile, and then neither the tile nor its reference
    // to the state may be used after exec(). After a drop this endDrag(false) comes second, behind
    // the endDrag(true) of dropEvent().
    QPointer<LapVideoTile> self(this);
    drag->exec(Qt::MoveAction);
    if (self)
        m_state.endDrag(false);
}

void LapVideoTile::mouseReleaseEvent(QMouseEvent *event)
{
    // Worked out before the point is cleared. The release has to fall on the picture, so letting
    // go over the caption does nothing.
    const bool click = m_pressAt && m_picture->geometry().contains(event->position().toPoint());
    m_pressAt.reset();
    if (click && event->button() == Qt::LeftButton)
        m_state.togglePlaybackFromTile(m_id);
    QWidget::mouseReleaseEvent(event);
}

QPixmap lapVideoDragPicture(QSizeF size, const QColor &lapColour, const QString &label, Qt::LayoutDirection direction)
{
    QPixmap picture(size.toSize());
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(0.85);
    painter.setBrush(Qt::black);
    painter.setPen(QPen(lapColour, 2));
    painter.drawRoundedRect(QRectF(1, 1, size.width() - 2, size.height() - 2), 10, 10);
    // The tile caption's text size, in the logical pixels the theme uses.
    QFont font = DesktopTheme::font(DesktopTextRole::labelSmall);
    font.setWeight(QFont::Bold);
    if (QGuiApplication::layoutDirection() != Qt::RightToLeft)
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    const QFontMetricsF metrics(font);
    // Inside the 2 px border and 8 px of space: one row of the dot, 8 px, and the label.
    const double inner = size.width() - 2 * (2 + 8);
    // The 16 px are the dot and the gap after it. A picture 160 px wide has 140 inside and leaves
    // 124 for the label; max() keeps a very narrow one from asking for a negative width.
    const QString shown = metrics.elidedText(label, Qt::ElideRight, std::max(0.0, inner - 16));
    const double rowWidth = 16 + metrics.horizontalAdvance(shown);
    // Dot and label are centred as one row. With a label of 60 px in a picture of 160 the row is
    // 76 wide and starts at 42: left to right the dot is at 42 and the text at 58, right to left
    // the text is at 42 and the dot at 110.
    const double left = (size.width() - rowWidth) / 2;
    const double middle = size.height() / 2;
    const bool rightToLeft = direction == Qt::RightToLeft;
    painter.setPen(Qt::NoPen);
    painter.setBrush(lapColour);
    painter.drawEllipse(QRectF(rightToLeft ? left + rowWidth - 8 : left, middle - 4, 8, 8));
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(QRectF(rightToLeft ? left : left + 16, 0, rowWidth - 16, size.height()),
                     Qt::AlignVCenter | Qt::TextSingleLine | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft), shown);
    return picture;
}

} // namespace quintrel

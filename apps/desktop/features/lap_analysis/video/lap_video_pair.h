#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/lap_analysis/video/lap_video_pair_state.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class QLabel;
class QToolButton;

namespace quintrel {

class AppLocalizations;
class DesktopDot;
class DesktopFootageFrame;
class DesktopStageFootage;
class DesktopVideoView;
class SessionVideoCameraTileLayer;
class VideoPausedPlayButton;
class DesktopSessionVideoViewModel;
class LapVideoTile;
struct DesktopSessionVideoServices;
struct SessionVideoSegment;

// The band's players, tile stages and footage over the desktop's video players.
LapVideoPairServices lapVideoBandServices(const DesktopSessionVideoServices &video);

// A session's video setup as its video view model holds it: the layout, the stage group, the
// saved sync offset, the reference clip's start, the framing and the camera slots' placeholders
// (labelled from the catalogue when one is given).
LapVideoComposition lapVideoCompositionOf(const DesktopSessionVideoViewModel &model, const AppLocalizations *l10n = nullptr);

// The strip of lap video tiles above the lap charts: one tile per compared lap (at most six),
// each playing in step with the lap clock, laid out in the column count that gives the widest
// tiles. Tiles can be dragged to a new place; the new order goes back to the page.
class LapVideoPair final : public QWidget {
public:
    static constexpr const char *kTileMime = "application/x-quintrel-lap-video-id";

    LapVideoPair(LapVideoPairServices services, LapVideoPairInputs inputs, const AppLocalizations &l10n,
                 QWidget *parent = nullptr);
    ~LapVideoPair() override;

    void setInputs(LapVideoPairInputs inputs);
    // Another language: the band's words are made again in it; players and footage stay.
    void setCatalogue(const AppLocalizations &l10n);
    // None: the automatic height for the tiles shown.
    void setRequestedHeight(std::optional<double> height);
    void setTextScale(double scale);
    LapVideoPairState &state() { return *m_state; }
    // The band's own height for its width (it shrinks to its tiles).
    int bandHeight() const { return m_bandHeight; }
    LapVideoTile *tileFor(const QString &entryId) const { return m_tiles.value(entryId); }
    // The place a tile is laid out at (a tile in motion is on its way there).
    QWidget *slotFor(const QString &entryId) const { return m_slots.value(entryId); }
    QWidget *companion() const { return m_companion; }
    static constexpr qint64 kMoveMs = 180;
    // 260 for up to two tiles, 15 more for each further tile, 320 from seven.
    static double automaticBandHeight(int tiles) { return lapVideoAutomaticBandHeight(tiles); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void scheduleRebuild();
    void rebuild();
    void layoutTiles();
    void clearMessage();
    QPointF gridPoint(QPointF point) const;
    bool acceptsId(const QString &id) const;

    HeldCatalogue m_l10n;
    std::unique_ptr<LapVideoPairState> m_state;
    Subscription m_changes;
    Subscription m_clockChanges;
    std::optional<double> m_requestedHeight;
    double m_textScale = 1.0;
    bool m_rebuildPending = false;
    bool m_lastPlaying = false;
    int m_bandHeight = 0;
    QPointer<QWidget> m_message;
    void placeTile(LapVideoTile *tile, const QString &id, QRect target);
    void stepMotions();

    QHash<QString, LapVideoTile *> m_tiles;
    QHash<QString, QWidget *> m_slots;
    QPointer<QWidget> m_companion;
    struct Motion {
        QRect from;
        QRect to;
        qint64 startMs = 0;
    };
    QHash<QString, Motion> m_motions;
    TimerHandle m_motionTick;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The picture that follows the pointer while a tile is dragged: black, framed in the lap's
// colour, with the lap's dot and label in its middle.
QPixmap lapVideoDragPicture(QSizeF size, const QColor &lapColour, const QString &label, Qt::LayoutDirection direction);

// One lap's tile: the caption (colour, label, speed, lap time, sound) over the framed picture.
class LapVideoTile final : public QWidget {
public:
    LapVideoTile(LapVideoPairState &state, QString entryId, const AppLocalizations &l10n, QWidget *parent);
    void refresh(const LapVideoEntry &entry, bool primary, bool canDrag);
    // The next refresh shows the tile's words in this catalogue.
    void setCatalogue(const AppLocalizations &l10n);
    void refreshPlayState();
    // Lets go of camera tiles whose session's video model is not among these inputs.
    void releaseCameraTilesNotIn(const LapVideoPairInputs &inputs);
    QWidget *picture() const { return m_picture; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showContent(QWidget *content);
    void updateOverlay();
    // The footage of the current and the standby player, each framed and turned as its clip is.
    void updateFootage(const LapVideoSide &side);
    void updateCameraTiles(const LapVideoSide &side);

    LapVideoPairState &m_state;
    QString m_id;
    HeldCatalogue m_l10n;
    bool m_canDrag = false;
    std::optional<QPoint> m_pressAt;
    bool m_hovered = false;
    DesktopDot *m_dot = nullptr;
    class QLabel *m_label = nullptr;
    class QLabel *m_speed = nullptr;
    class QLabel *m_unaligned = nullptr;
    class QLabel *m_lapTime = nullptr;
    class QToolButton *m_sound = nullptr;
    QWidget *m_picture = nullptr;
    QWidget *m_content = nullptr;
    VideoPausedPlayButton *m_playButton = nullptr;
    const LapVideoPlayer *m_shownPlayer = nullptr;
    // Inside the picture while it shows video, bottom to top: the footage of each player (the
    // standby one under the current one), the camera tiles and the overlay.
    DesktopFootageFrame *m_footageFrame = nullptr;
    struct Footage {
        std::weak_ptr<LapVideoPlayer> player;
        DesktopStageFootage *footage = nullptr;
        DesktopVideoView *view = nullptr;
    };
    std::vector<Footage> m_footages;
    SessionVideoCameraTileLayer *m_cameraTiles = nullptr;
    const DesktopSessionVideoViewModel *m_cameraModel = nullptr;
    std::optional<QString> m_cameraExcluded;
    std::shared_ptr<const SessionVideoLayoutDocument> m_cameraLayout;
    std::optional<LapVideoComposition> m_cameraComposition;
    QString m_contentKind;
    Subscription m_rate;
    LapVideoEntry m_entry;
    QWidget *m_overlayArea = nullptr;
    class SessionVideoOverlayPreviewWidget *m_overlay = nullptr;
    Subscription m_overlayFollow;
    const LapVideoSide *m_rateSide = nullptr;
    // Over the whole tile while it is dragged: the band's background at 60 %, so the tile reads
    // at 40 % (an opacity effect would not reach the picture's own drawing).
    QWidget *m_dimmer = nullptr;
};

} // namespace quintrel

#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/video/framable_camera_tile.h"
#include "quintrel_core/features/video_playback/presentation/session_video_companion_decoders.h"
#include "quintrel_core/platform/subscription.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSizeF>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class AppLocalizations;
class DesktopSessionVideoViewModel;
struct SessionVideoLayoutDocument;

// The camera tiles of a layout for a layer of that size, in the layout's draw order: one per
// visible camera element whose clip group has a local file, other than the excluded group.
QList<SessionVideoCameraTilePlacement> sessionVideoCameraTilePlacements(const QSizeF &layer,
    const SessionVideoLayoutDocument &layout, const std::optional<QString> &excluded,
    const DesktopSessionVideoViewModel &model);
// Visible camera elements, in list order, that show no footage here and so get a placeholder.
// A slot that shows the excluded group gets neither a tile nor a placeholder.
QList<int> sessionVideoCameraPlaceholderSlots(const SessionVideoLayoutDocument &layout,
    const std::optional<QString> &excluded, const DesktopSessionVideoViewModel &model);

// The live camera tiles over a stage, placed where the layout's camera elements are, each with
// its clip's framing, mirroring and turns and a note when it has no footage or was held back for
// memory; placeholders for camera elements without footage. Framable only with an editor;
// without one it takes no pointer input at all.
class SessionVideoCameraTileLayer final : public QWidget {
public:
    using PlaceholderBuilder = std::function<QWidget *(int slot, QWidget *parent)>;

    struct Inputs {
        const DesktopSessionVideoViewModel *model = nullptr;
        std::shared_ptr<const SessionVideoLayoutDocument> layout;
        PlaceholderBuilder placeholder;
        std::optional<QString> excludedClipGroupId;
        std::shared_ptr<SessionVideoCompanionDecoders> companions;
        std::shared_ptr<SessionVideoTileFramingEditor> framingEditor;
    };

    SessionVideoCameraTileLayer(Inputs inputs, const AppLocalizations &l10n, QWidget *parent = nullptr);
    ~SessionVideoCameraTileLayer() override;

    void setInputs(Inputs inputs);
    // The tiles' notices read in the new language; later tiles take it too.
    void setLocalizations(const AppLocalizations &l10n);
    // Places the tiles again: the view model or its layout changed.
    void rebuild();
    const QList<SessionVideoCameraTilePlacement> &placements() const { return m_placements; }
    // The tiles let go of their players' pictures and follow no more snapshots (the players
    // are about to close).
    void releasePictures();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Tile;

    Inputs m_inputs;
    HeldCatalogue m_l10n;
    Subscription m_snapshots;
    QList<std::pair<QString, SessionVideoCompanionSnapshot>> m_lastSnapshots;
    QList<SessionVideoCameraTilePlacement> m_placements;
    QHash<QString, std::shared_ptr<Tile>> m_tiles;
    QHash<int, QWidget *> m_placeholders;
    std::weak_ptr<const SessionVideoLayoutDocument> m_placeholderLayout;
};

} // namespace quintrel

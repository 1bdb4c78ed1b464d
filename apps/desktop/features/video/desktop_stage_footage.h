#pragma once

#include "apps/desktop/features/video/framable_camera_tile.h"
#include "quintrel_core/features/video_overlay/domain/camera_tile_framing.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/subscription.h"

#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtCore/QSize>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class DesktopVideoView;

using DesktopFootageSize = std::function<std::optional<QSize>()>;

// Width over height of footage shown with the quarter turns; the fallback without a size.
double desktopFootageAspect(const std::optional<QSize> &footage, int quarterTurns, double fallback);
// Where footage sits in a box: its size (turned) fitted inside, centred; the whole box
// without a known size.
QRectF desktopStageFootageRect(const QSizeF &box, const std::optional<QSize> &footage, int quarterTurns);

struct DesktopFootageTransform {
    bool mirror = false;
    int quarterTurns = 0;
    bool operator==(const DesktopFootageTransform &) const = default;
};

// Gives the stage area the footage's shape once the player knows it (the fallback until
// then) and tells the owner the shape it settled on, after the frame that shows it.
class DesktopFootageFrame final : public QWidget {
public:
    using OnShape = std::function<void(double aspectRatio, bool measured)>;

    DesktopFootageFrame(double fallbackAspectRatio, int quarterTurns, DesktopFootageSize footageSize,
                        ChangeNotifier *changes, OnShape onShape, QWidget *child, QWidget *parent = nullptr);

    // Moves the listener to another notifier and measures again (keeping the last good size).
    void setChanges(ChangeNotifier *changes);
    // Another size reader (a new player), a new fallback or a turn of the footage; with no
    // reader the fallback's shape holds.
    void setFootage(double fallbackAspectRatio, int quarterTurns, DesktopFootageSize footageSize, ChangeNotifier *changes);
    double aspectRatio() const;
    bool measured() const { return m_measured.has_value(); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void measure();
    void rebuild();

    double m_fallback;
    int m_quarterTurns;
    DesktopFootageSize m_footageSize;
    OnShape m_onShape;
    QWidget *m_child;
    Subscription m_listening;
    std::optional<QSize> m_measured;
    std::optional<std::pair<double, bool>> m_reported;
    quint64 m_reports = 0;
};

// The stage picture as a framable background tile (slot -1): the pan and zoom of the framing
// move and scale the picture inside the frame, which clips it; with an editor the picture is
// selected and dragged like a camera tile.
class SessionVideoBackgroundFrame final : public QWidget {
public:
    SessionVideoBackgroundFrame(QString clipGroupId, CameraTileFraming framing,
                                std::shared_ptr<SessionVideoTileFramingEditor> framingEditor, QWidget *child,
                                QWidget *parent = nullptr);

    const SessionVideoCameraTilePlacement &placement() const { return m_tile->placement(); }
    FramableCameraTile *tile() const { return m_tile; }
    void setFraming(CameraTileFraming framing);
    void setClipGroupId(QString clipGroupId);
    void setFramingEditor(std::shared_ptr<SessionVideoTileFramingEditor> framingEditor);
    // The child's place in a frame of this size.
    static QRectF pictureRect(const QSizeF &frame, const CameraTileFraming &framing);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    FramableCameraTile *m_tile = nullptr;
};

// Fits the stage's video view inside its area with the clip's mirroring and quarter turns,
// inside a background frame that carries its framing.
class DesktopStageFootage final : public QWidget {
public:
    DesktopStageFootage(QString clipGroupId, DesktopFootageSize footageSize, ChangeNotifier *changes,
                        DesktopFootageTransform transform, CameraTileFraming framing,
                        std::shared_ptr<SessionVideoTileFramingEditor> framingEditor, DesktopVideoView *child,
                        QWidget *parent = nullptr);

    void setChanges(ChangeNotifier *changes);
    // A new size reader and its notifier (a new player); none shows the whole box.
    void setFootage(DesktopFootageSize footageSize, ChangeNotifier *changes);
    void setClip(QString clipGroupId, DesktopFootageTransform transform, CameraTileFraming framing,
                 std::shared_ptr<SessionVideoTileFramingEditor> framingEditor);
    const DesktopFootageTransform &transform() const { return m_transform; }
    SessionVideoBackgroundFrame *background() const { return m_background; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void read();
    void place();

    DesktopFootageSize m_footageSize;
    DesktopFootageTransform m_transform;
    Subscription m_listening;
    std::optional<QSize> m_size;
    DesktopVideoView *m_child = nullptr;
    SessionVideoBackgroundFrame *m_background = nullptr;
};

} // namespace quintrel

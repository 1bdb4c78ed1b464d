#pragma once

#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/platform/change_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <utility>
#include <optional>

namespace quintrel {

class Clock;
class VideoLayoutLibraryRepository;
struct OverlayInk;

enum class VideoLayoutEditorSaveResult { saved, failed };

// The working copy of one library layout while the editor is open. Every edit stores a new
// immutable version, so the page tells versions apart by pointer identity (its dirty test and
// undo history rely on that). Keeps the selection, applies the geometry rules and writes the
// copy back into the library, merged with changes synced in meanwhile.
// UI loop only; logs to "video_layout_editor". The repository and clock must outlive it; a
// running save keeps the model alive.
class VideoLayoutEditorViewModel final : public ChangeNotifier,
                                         public std::enable_shared_from_this<VideoLayoutEditorViewModel> {
    struct Token {};

public:
    using Version = std::shared_ptr<const SessionVideoLayoutDocument>;

    // "gopro" (any clip), "phoneRear", "phoneFront".
    static const QStringList &cameraTileKinds();

    // The working copy is the layout under a working id, with a watermark added when it has none.
    static std::shared_ptr<VideoLayoutEditorViewModel> preset(
        const SessionVideoLayoutDocument &layout, VideoLayoutLibraryRepository &repository, const Clock &clock);
    VideoLayoutEditorViewModel(Token, const SessionVideoLayoutDocument &layout, VideoLayoutLibraryRepository &repository,
        const Clock &clock);
    ~VideoLayoutEditorViewModel() override;

    const Version &document() const { return m_document; }
    const QString &openedPresetId() const { return m_openedPresetId; }
    std::optional<int> selectedIndex() const { return m_selectedIndex; }
    // None when nothing is selected or the index lies outside the element list.
    const SessionVideoLayoutWidget *selectedWidget() const;
    void selectWidgetAt(std::optional<int> index);
    bool isSaving() const { return m_saving; }

    // Undo, redo and discarding hand back an earlier version.
    void restoreWorkingDocument(Version version);
    // Never fails: a failure is recorded and answered as failed.
    QCoro::Task<VideoLayoutEditorSaveResult> savePresetChanges(QString name, QString presetId);

    // Geometry. A frame size is the pixel size the operation measures against.
    void beginInteractionAt(int index, QSizeF frame);
    void moveSelected(double dx, double dy);
    void resizeSelected(double dw, double dh);
    void setSelectedSize(std::optional<double> width, std::optional<double> height);
    void snapSelected();
    bool selectedResizesWidthOnly() const;
    // Width and height of a new readout slot as fractions of the frame.
    static QSizeF newReadoutSlotSize(const QSizeF &frame, const OverlayInk &ink);
    bool selectedCanChangeZOrder() const;
    void bringSelectedForward() { shiftSelectedZ(+1); }
    void sendSelectedBackward() { shiftSelectedZ(-1); }

    // Elements. An operation whose condition does not hold changes nothing and stays silent.
    bool canAddOrRestoreWidget(OverlayWidgetType type) const;
    void addOrRestoreWidget(OverlayWidgetType type);
    void addMetric(OverlayMetric metric, QSizeF frame);
    void addChannelMetric(const QString &channelId, QSizeF frame);
    bool canAddCamera() const;
    void addCamera();
    bool hasPanel() const;
    void addPanel();
    void applyRearviewMirrorPreset();
    void cyclePictureInPictureCorner();
    void updateCameraFit(CameraOverlayFit fit);
    void updateCameraSource(const QString &sourceId);
    void updateMainCameraMirrorImage(bool mirror);
    void setSelectedIntroTitleConfig(const IntroTitleOverlayConfig &config);
    void setSelectedTrackDateConfig(const TrackDateOverlayConfig &config);
    void setSelectedHeartRateConfig(const HeartRateOverlayConfig &config);
    void setSelectedRevLightsConfig(const RevLightsOverlayConfig &config);
    void setSelectedInputTelemetryConfig(const InputTelemetryOverlayConfig &config);
    void setSelectedLapTimeLogConfig(const LapTimeLogOverlayConfig &config);
    void setSelectedBackground(const OverlayWidgetBackground &background);
    void toggleSelectedVisibility();
    void toggleSelectedLabel(QSizeF frame);
    bool selectedIsRemovable() const;
    void removeSelected();

    bool selectedSupportsCameraConfig() const { return selectedIs(OverlayWidgetType::camera); }
    bool selectedSupportsIntroTitleConfig() const { return selectedIs(OverlayWidgetType::introTitle); }
    bool selectedSupportsTrackDateConfig() const { return selectedIs(OverlayWidgetType::trackDate); }
    bool selectedSupportsHeartRateConfig() const { return selectedIs(OverlayWidgetType::heartRateGraph); }
    bool selectedSupportsRevLightsConfig() const { return selectedIs(OverlayWidgetType::revLights); }
    bool selectedSupportsInputTelemetryConfig() const { return selectedIs(OverlayWidgetType::inputTelemetry); }
    bool selectedSupportsLapTimeLogConfig() const { return selectedIs(OverlayWidgetType::lapTimeLog); }
    bool selectedSupportsLabelToggle() const;

    void dispose() override;

private:
    template <typename Change>
    void updateWidgetAt(int index, Change &&change);
    void storeWidgets(QList<SessionVideoLayoutWidget> widgets);
    QSizeF frameOrShape() const;
    double selectedMinSize() const;
    std::optional<double> selectedLockedAspectK() const;
    void fitScaledReadoutAt(int index);
    bool resizeSelectedBy(double dw, double dh);
    void shiftSelectedZ(int direction);
    bool selectedIs(OverlayWidgetType type) const;
    std::optional<int> indexOf(OverlayWidgetType type) const;
    int countOf(OverlayWidgetType type) const;
    void appendSelected(SessionVideoLayoutWidget widget);
    void addMetricValue(OverlayMetric metric, std::optional<QString> channelId, QSizeF frame);
    template <typename Change>
    void updateSelected(Change &&change);
    QCoro::Task<VideoLayoutEditorSaveResult> saveSteps(QString name, QString presetId);
    void notify();

    VideoLayoutLibraryRepository &m_repository;
    const Clock &m_clock;
    Version m_document;
    SessionVideoLayoutDocument m_baseline;
    QString m_openedPresetId;
    std::optional<int> m_selectedIndex;
    std::optional<QSizeF> m_interactionFrameSize;
    bool m_resizedInInteraction = false;
    bool m_saving = false;
    // Readouts a label toggle produced, each with the scaled readout it replaced.
    QList<std::pair<SessionVideoLayoutWidget, SessionVideoLayoutWidget>> m_labelToggleOriginals;
};

// The layout with a watermark appended when it has none.
SessionVideoLayoutDocument withMandatoryWatermark(const SessionVideoLayoutDocument &layout);

} // namespace quintrel

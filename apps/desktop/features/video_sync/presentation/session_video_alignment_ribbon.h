#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/video_sync/presentation/alignment_ribbon_painter.h"
#include "quintrel_core/platform/subscription.h"

#include <QtGui/QFont>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

class QGridLayout;
class QLabel;
class QToolButton;
class QVariantAnimation;

namespace quintrel {

class AppLocalizations;
class ChangeNotifier;

// "+0.000s", "-4.200s", "+1:05.432", "+1:02:03.000".
QString formatAlignmentOffset(qint64 ms);
// "50:12.5", "1:02:03", "-4.2", "4,25 s"; none for anything else, and for values that do not
// fit an offset's int.
std::optional<int> parseAlignmentOffsetMs(const QString &text);

// What decides whether the ribbon's header fits on one row.
struct AlignmentRibbonHeaderMeasure {
    double width = 0;
    QString title;
    QString hint;
    QFont titleFont;
    QFont hintFont;
    double actionsWidth = 0; // the buttons, without the gap before them
    double textScale = 1;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    QString locale;

    bool operator==(const AlignmentRibbonHeaderMeasure &) const = default;
};

// Title, 12 px, the hint in at most two lines, 8 px, the actions; the hint needs 96 px at least.
bool alignmentRibbonHeaderFitsOneRow(const AlignmentRibbonHeaderMeasure &measure);

// What the host gives the ribbon at every rebuild. The offset and the playhead are the host's;
// the ribbon reports changes through the callbacks and shows what it is given back.
struct SessionVideoAlignmentRibbonInputs {
    bool enabled = false;
    SessionVideoAlignmentTrace speedPoints;
    double speedMax = 1;
    SessionVideoAlignmentTrace revsPoints;
    double revsMax = 1;
    std::vector<int> slateTimesMs;
    std::vector<int> lapStartsMs;
    std::optional<int> autoOffsetMs;
    int offsetMs = 0;
    ChangeNotifier *playhead = nullptr; // fires whenever the playhead may have moved
    std::function<int()> telemetryPlayheadMs;
    SessionVideoAlignmentAudioEnvelopePtr clipEnvelope;
    SessionVideoAlignmentAudioEnvelopePtr overviewEnvelope;
    double maxMsPerPx = 40;
    int sourceRebaseMs = 0;
    // What one key nudge moves: a frame of the clip being aligned.
    int nudgeStepMs = 33;
    // The offset a number of frames from the one given, on the clip's own frames; none steps by
    // nudgeStepMs, which rounds a frame to whole milliseconds and drifts over a run of nudges.
    std::function<int(int offsetMs, int frames)> frameNudgedOffsetMs;

    std::function<void(SessionVideoAlignmentBand)> onBandStart;
    std::function<void(int)> onOffsetPreview;
    std::function<void(int)> onOffsetCommit;
    std::function<void()> onOffsetCancel;
    std::function<void(int)> onPlayheadPreview;
    std::function<void(int)> onPlayheadCommit;
};

// Lines a clip's video or a recording up with the telemetry by hand: a ruler, the media strip
// and the telemetry strip scroll past a fixed centre line. Dragging the media or telemetry
// strip moves the offset (snapping to the automatic one), dragging the ruler scrubs, pinching
// or Ctrl+wheel zooms, arrow keys nudge and the header takes a typed offset.
class SessionVideoAlignmentRibbon final : public QWidget {
    Q_OBJECT
public:
    static constexpr double minMsPerPx = 2.0;
    static constexpr int canvasHeight = 170;

    explicit SessionVideoAlignmentRibbon(const AppLocalizations &l10n, QWidget *parent = nullptr);
    ~SessionVideoAlignmentRibbon() override;

    void setInputs(SessionVideoAlignmentRibbonInputs inputs);
    // Texts of another language; the inputs and the gesture stay.
    void setLocalizations(const AppLocalizations &l10n);
    const SessionVideoAlignmentRibbonInputs &inputs() const { return m_inputs; }

    double zoom() const { return m_zoom; }
    bool isDragging() const { return m_dragValue.has_value(); }
    SessionVideoAlignmentBand activeBand() const { return m_activeBand; }
    int currentOffsetMs() const;
    int currentTelemetryMs() const;
    QString pillText() const;
    bool headerIsOneRow() const { return m_oneRow; }
    // What the canvas paints now.
    AlignmentRibbonPainter painter() const;

    // A scale gesture on a band (a one-finger drag is a scale gesture of scale 1); x in
    // global coordinates. Ignored while disabled.
    void beginGesture(SessionVideoAlignmentBand band, double focalX);
    void updateGesture(double focalX, int pointerCount, double scale);
    void endGesture();
    // Drops a gesture under way: nothing is committed and the offset in effect shows again.
    void cancelGesture();

    void stepZoom(double factor);
    void nudgeOffset(int deltaMs);
    // Whole frames of the clip, earlier for a positive count.
    void nudgeFrames(int frames);
    // The offset that many frames from the one in effect.
    int frameNudgedOffsetMs(int frames) const;
    // Opens the offset entry dialog, filled with the offset in effect.
    void enterOffset();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    class Canvas;

    int playheadStep() const;
    void handlePlayheadTick();
    void applyEnabled();
    void refresh();
    void layoutHeader();
    double headerActionsWidth() const;
    void commitEnteredOffset(int value);
    // The focus border fades to shown or to clear.
    void fadeFocusBorder(bool shown);

    HeldCatalogue m_l10n;
    SessionVideoAlignmentRibbonInputs m_inputs;
    Subscription m_playheadListening;
    const ChangeNotifier *m_listenedPlayhead = nullptr;
    int m_shownPlayheadStep = 0;

    double m_zoom = 8.0;
    double m_zoomAtGestureStart = 8.0;
    SessionVideoAlignmentBand m_activeBand = SessionVideoAlignmentBand::video;
    std::optional<int> m_dragValue;
    int m_dragStart = 0;
    double m_dragAccumulator = 0;
    std::optional<double> m_lastFocalX;
    bool m_snapArmed = false;

    std::optional<AlignmentRibbonPainter> m_painted;
    std::optional<AlignmentRibbonHeaderMeasure> m_headerMeasure;
    bool m_oneRow = true;

    QGridLayout *m_header;
    QLabel *m_title;
    QLabel *m_hint;
    QLabel *m_dragHint = nullptr;
    QWidget *m_actions;
    QToolButton *m_enterOffset;
    QToolButton *m_zoomOut;
    QToolButton *m_zoomIn;
    Canvas *m_canvas;
    QLabel *m_pill;
    QVariantAnimation *m_focusFade;
    double m_focusBorder = 0; // 0 clear, 1 fully shown
};

} // namespace quintrel

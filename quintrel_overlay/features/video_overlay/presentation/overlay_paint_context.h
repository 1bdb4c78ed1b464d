#pragma once

#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/features/video_overlay/domain/overlay_layout_enums.h"
#include "quintrel_core/features/video_overlay/domain/overlay_widget_background.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_fonts.h"

#include <QtCore/QPointF>
#include <QtCore/QRect>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace quintrel {

class OverlayTextCache;

namespace overlay_colors {
inline constexpr QRgb kText = 0xFFE8EDF2;
inline constexpr QRgb kCaption = 0xFF9AA7B2;
inline constexpr QRgb kPanel = 0xFF0A0D10;
inline constexpr QRgb kBorder = 0xFF232C34;
inline constexpr QRgb kAccent = 0xFF2DD4BF;
inline constexpr QRgb kGreen = 0xFF30D158;
inline constexpr QRgb kRed = 0xFFE5484D;
inline constexpr QRgb kAmber = 0xFFF5A623;
inline constexpr QRgb kPurple = 0xFFB25CFF;
inline constexpr QRgb kPending = 0xFF141A20;
} // namespace overlay_colors

// Where a text sits against its offset and how it is coloured.
struct OverlayTextOptions {
    double alpha = 1;
    bool baseline = false;
    bool center = false;
    bool middle = false;
    bool outlined = false;
    bool right = false;
    std::optional<QColor> color;
};

// Where a pass of painting can have changed its device: every pixel it changed lies in one of
// the rectangles (device pixels), unless `whole` says some drawing did not tell.
struct OverlayDamage {
    std::vector<QRect> rects;
    bool whole = false;
    void clear()
    {
        rects.clear();
        whole = false;
    }
};

// One drawn text and where it lies.
struct OverlayTextBox {
    QRectF box;
    QString text;
};

inline QRectF toQRectF(const OverlayRect &rect) { return QRectF(rect.left, rect.top, rect.width, rect.height); }

// The toolbox every element painter draws through, made once per paint for one surface and
// output size. All sizes derive from the scale basis W = shorter side × 16/9.
class OverlayPaintContext {
public:
    // A text cache, where given, keeps fonts and shaped texts from one paint to the next.
    OverlayPaintContext(QPainter &painter, QSizeF size, OverlayTextCache *textCache = nullptr);

    QPainter &painter() const { return *m_painter; }
    // Where given, every text drawn adds its ink box widened by a tenth of its size on either
    // side (texts that touch read as one), in pixels of the surface.
    void recordTextBoxes(std::vector<OverlayTextBox> *boxes) { m_textBoxes = boxes; }
    QSizeF size() const { return m_size; }
    // Where given, every text drawn adds where it drew, and painters add the reach of their other
    // drawing through touched().
    void recordDamage(OverlayDamage *damage) { m_damage = damage; }
    // The drawing about to be made stays inside reach (in the painter's coordinates) but for
    // antialiasing.
    void touched(const QRectF &reach) const;
    // Drawing about to be made whose reach is not known.
    void touchedAnywhere() const
    {
        if (m_damage)
            m_damage->whole = true;
    }

    OverlayRect rectOf(const SessionVideoLayoutWidget &widget) const;
    OverlayGaugeGeometry gaugeOf(const SessionVideoLayoutWidget &widget) const;
    QSizeF referenceFrame() const;
    double scaleBasis() const;

    double currentCornerScale(const OverlayRect &rect) const;
    double introTitleScale(const OverlayRect &rect) const;
    double trackDateScale(const OverlayRect &rect, TrackDateOverlayStyle style) const;
    double heartRateGraphScale(const OverlayRect &rect) const;
    double inputTelemetryScale(const OverlayRect &rect) const;
    double stripScale(const OverlayRect &rect) const;
    double pillScale(const OverlayRect &rect) const;
    double watermarkScale(const OverlayRect &rect) const;
    double lapTimeLogScale(const OverlayRect &referenceRect) const;
    double gaugeScale(const OverlayGaugeGeometry &gauge) const;

    // Each returns the laid-out width of the text in pixels.
    double drawText(const QString &text, QPointF offset, double fontSize, const OverlayTextOptions &options = {},
        const QString &fontFamily = kOverlayValueFamily, int fontWeight = 700,
        std::optional<double> letterSpacing = std::nullopt) const;
    double drawValue(const QString &text, QPointF offset, double fontSize, const OverlayTextOptions &options = {}) const;
    double drawLabel(const QString &text, QPointF offset, double fontSize, const OverlayTextOptions &options = {}) const;
    double drawTitle(const QString &text, QPointF offset, bool outlined, double fontSize, bool center = false,
        double letterSpacingFraction = 0.04, bool right = false) const;

    double measure(const QString &text, double fontSize, const QString &fontFamily = kOverlayValueFamily,
        int fontWeight = 700, std::optional<double> letterSpacing = std::nullopt) const;
    double measureLabel(const QString &text, double fontSize) const;
    double measureTitle(const QString &text, double fontSize, double letterSpacingFraction = 0.04) const;

    void fillBackground(const OverlayRect &rect, const OverlayWidgetBackground &background, double cornerRadius) const;
    // Runs the step at the opacity; between 0 and 1 the element fades as one picture.
    void drawWithOpacity(const OverlayRect &rect, const std::function<void(const OverlayPaintContext &)> &step,
        double opacity) const;

    static QString metricLabel(const QString &text);
    static QString metricValueOf(const QString &text);
    static std::pair<QString, std::optional<QString>> splitValueUnitOf(const QString &text);
    static std::optional<QColor> deltaColor(const QString &text);

private:
    struct LaidOutText;
    LaidOutText layOut(const QString &text, double fontSize, const QString &fontFamily, int fontWeight,
        std::optional<double> letterSpacing) const;

    QPainter *m_painter;
    QSizeF m_size;
    OverlayTextCache *m_textCache;
    std::vector<OverlayTextBox> *m_textBoxes = nullptr;
    OverlayDamage *m_damage = nullptr;
    QPointF m_textBoxShift;
};

// One line when the text fits or cannot be split; otherwise the two-line split whose wider
// line is narrowest, the earlier split on a tie.
QStringList balancedTitleLines(const QString &text, const std::function<double(const QString &)> &widthOf, double maxWidth);

} // namespace quintrel

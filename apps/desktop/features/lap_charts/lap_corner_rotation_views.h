#pragma once

#include "apps/desktop/features/lap_charts/lap_delta_segment_bars.h"

#include "quintrel_core/features/session_playback/domain/lap_corner_rotation.h"

#include <QtWidgets/QFrame>

class QFontMetrics;
class QLabel;
class QToolButton;

namespace quintrel {

class AppLocalizations;

// One corner's bar in the rotation row; x values are row fractions after the window's projection.
struct LapCornerRotationBar {
    double startX = 0;
    double endX = 0;
    double value = 0; // degrees further round by the apex (negative: less far)
    double apexX = 0;
    QString description;
    bool operator==(const LapCornerRotationBar &) const = default;
};

using LapAxisProjection = std::function<double(double)>;

// Degrees the analysed lap had turned beyond the reference lap by the apex.
double lapCornerRotationApexDifference(const LapCornerRotation &rotation);
QString lapCornerRotationName(const LapCornerRotation &rotation, const AppLocalizations &l10n);
QString lapCornerRotationShortName(const LapCornerRotation &rotation, const AppLocalizations &l10n);
std::optional<QString> lapCornerRotationHalfTurn(const LapCornerRotation &rotation, const AppLocalizations &l10n);
std::optional<QString> lapCornerRotationSlide(const LapCornerRotation &rotation, const AppLocalizations &l10n);
QString lapCornerRotationDescription(const LapCornerRotation &rotation, const AppLocalizations &l10n);
std::vector<LapCornerRotationBar> lapCornerRotationBarsFor(const std::vector<LapCornerRotation> &rotations, const AppLocalizations &l10n,
                                                           const LapAxisProjection &project);

// A rising bar where the analysed lap turned further round by the apex, a hanging one where
// it turned less, a short level bar under 2°.
class LapCornerRotationBarsPainter final : public LapChartPainter {
public:
    static constexpr double kLevelDegrees = 2;

    struct Inputs {
        std::shared_ptr<const std::vector<LapCornerRotationBar>> bars;
        QColor analyzedColor, referenceColor, levelColor, zeroLineColor;
        LapChartTextStyle valueStyle;
        std::optional<double> cursorX;
        QColor cursorColor;
        double topInset = 0;
        double textScale = 1;
        // The row's memo of outlines and texts; without one the painter keeps its own.
        std::shared_ptr<DesktopChartPaintMemo> memo;
    };
    explicit LapCornerRotationBarsPainter(Inputs inputs);

    // "+12°", "-3°", "0°".
    static QString formatDegrees(double degrees);
    static double extentFor(const std::vector<LapCornerRotationBar> &bars);
    static std::optional<LapCornerRotationBar> barAt(const std::vector<LapCornerRotationBar> &bars, double x);

    void paint(QPainter &painter, const QSizeF &size) const override;
    bool shouldRepaint(const LapChartPainter &previous) const override;
    const Inputs &inputs() const { return m_in; }

private:
    Inputs m_in;
    std::shared_ptr<DesktopChartPaintMemo> m_memo;
};

class LapCornerRotationBars final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        LapCornerRotationBarsPainter::Inputs painter;
        std::function<void(const LapCornerRotationBar &)> onTap;
    };
    explicit LapCornerRotationBars(Inputs inputs, QWidget *parent = nullptr);
    void setInputs(Inputs inputs);
    void handleTapAt(double x, double width) const;
    const LapCornerRotationBarsPainter &painter() const { return *m_painter; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Inputs m_inputs;
    std::shared_ptr<DesktopChartPaintMemo> m_memo = std::make_shared<DesktopChartPaintMemo>();
    std::shared_ptr<const LapCornerRotationBarsPainter> m_painter;
};

// The dial: the corner's whole rotation as an arc, the analysed lap's progress along it, a tick
// and an outlined car for the reference lap, each car's travel line when it slides.
class LapCornerRotationDialPainter final : public LapChartPainter {
public:
    struct Fields {
        double totalRotation = 0;
        bool turnsClockwise = false;
        double analyzedDegrees = 0;
        double referenceDegrees = 0;
        std::optional<double> analyzedSlip;
        std::optional<double> referenceSlip;
        bool showReference = false;
        QColor analyzedColor, referenceColor, trackColor, surfaceColor;
        bool operator==(const Fields &) const = default;
    };
    explicit LapCornerRotationDialPainter(Fields fields)
        : m_f(std::move(fields))
    {
    }

    // The dial's geometry in an area: wide corners (120° or more) centred, others moved against the turn and down.
    struct Geometry {
        QPointF centre;
        double radius = 0;
        double stroke = 0;
    };
    Geometry geometryFor(const QSizeF &size) const;

    void paint(QPainter &painter, const QSizeF &size) const override;
    bool shouldRepaint(const LapChartPainter &previous) const override;
    const Fields &fields() const { return m_f; }

    static void paintCar(QPainter &painter, QPointF centre, const QColor &color, double size, double angle, const QColor &surface,
                         bool outline = false);
    static void paintTravel(QPainter &painter, QPointF centre, std::optional<double> slip, const QColor &color, double size, double carAngle,
                            double sign);

private:
    Fields m_f;
};

// The card over the lap map that follows the cursor through its corner.
class LapCornerRotationDial final : public QFrame {
    Q_OBJECT
public:
    static constexpr double kCompactWidth = 152;
    static constexpr double kFullWidth = 132;

    struct Inputs {
        LapCornerRotation rotation;
        LapCornerRotationReading reading;
        QColor analyzedColor, referenceColor;
        double width = kCompactWidth;
        bool compact = true;
        std::function<void()> onClose;
        // The whole card drawn at this size: widths, spacings, faces and type alike.
        double scale = 1;
    };
    struct Texts {
        QString header;
        QString caption;
        QString figure;
        QColor figureColor;
        std::optional<std::pair<QString, QString>> slips;
        QString accessibleLabel;
        bool operator==(const Texts &) const = default;
    };

    LapCornerRotationDial(Inputs inputs, const AppLocalizations &l10n, QWidget *parent = nullptr);
    // The card within the limit: one larger is made again scaled down to fit, face and texts together.
    static LapCornerRotationDial *fitted(Inputs inputs, const AppLocalizations &l10n, QSize limit, QWidget *parent = nullptr);

    // What the card says and in which colour the figure stands, given the variant text colour.
    static Texts textsFor(const Inputs &inputs, const AppLocalizations &l10n, const QColor &variantText);
    // The header in lines no wider than width, broken between words; a word too long is elided.
    static QString headerLines(const QString &header, const QFontMetrics &metrics, int width);
    // "3.2°" ("3,2°" in German): a slip's magnitude.
    static QString slideText(double slip, const QString &localeName);

    const Texts &texts() const { return m_texts; }
    QWidget *dial() const { return m_dial; }
    QLabel *header() const { return m_header; }
    QToolButton *closeButton() const { return m_close; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    Inputs m_inputs;
    Texts m_texts;
    QWidget *m_dial = nullptr;
    QLabel *m_header = nullptr;
    QToolButton *m_close = nullptr;
};

} // namespace quintrel

/*
 * Draws and runs the drop-down that picks the application's language. An option shows a picture
 * painted here and a label that adds the language's own name where it differs. The items stand in
 * the order of kAppLanguagePreferences, so an item's index is also that of its preference;
 * picking, showing and renaming rely on it. A pick goes out through the callback, while the
 * language to show, the saving state and the error come in through setState. During a save the
 * field is disabled and a spinner stands in for its arrow.
 */
#include "apps/desktop/features/settings/presentation/desktop_language_preference_control.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_spinner.h"

#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QStyleOptionComboBox>
#include <QtWidgets/QStylePainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace quintrel {

namespace {

// The drop-down of the control: while a choice is saved its arrow gives way to the progress
// indicator, which stands where the arrow was.
class LanguageField final : public QComboBox {
public:
    explicit LanguageField(QWidget *parent)
        : QComboBox(parent)
    {
    }

    // The indicator has to be a child of the field, since placeIndicator gives it a rectangle in
    // the field's own coordinates. It is placed before it is shown.
    void setSaving(QWidget *indicator, bool saving)
    {
        m_saving = saving;
        m_indicator = indicator;
        placeIndicator();
        indicator->setVisible(saving);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        painter.setPen(palette().color(QPalette::Text));
        QStyleOptionComboBox option;
        initStyleOption(&option);
        if (m_saving)
            option.subControls &= ~QStyle::SC_ComboBoxArrow;
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QComboBox::resizeEvent(event);
        placeIndicator();
    }
    void changeEvent(QEvent *event) override
    {
        QComboBox::changeEvent(event);
        // Mirroring moves the arrow to the other side without a change of size, so no resize event
        // would bring the indicator along.
        if (event->type() == QEvent::LayoutDirectionChange)
            placeIndicator();
    }

private:
    // Asks the style where the arrow goes and centres the indicator there. The option is a fresh
    // one that still lists the arrow, even while paintEvent leaves it out.
    void placeIndicator()
    {
        // A resize can come before the first setSaving, when no indicator is known yet.
        if (!m_indicator)
            return;
        QStyleOptionComboBox option;
        initStyleOption(&option);
        const QRect arrow = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
        QRect box(QPoint(), m_indicator->size());
        box.moveCenter(arrow.center());
        m_indicator->setGeometry(box);
    }

    QWidget *m_indicator = nullptr;
    bool m_saving = false;
};

// Stripes get their weight's share of r; vertical sets them side by side. Weights 1, 2, 1 add up
// to 4, so the stripes start at 0, 0.25 and 0.75 of the height, and a flag 16 high gets 4, 8 and
// 4. Each colour needs a weight, and the total must not be zero.
void flagStripes(QPainter &p, const QRectF &r, const QList<QColor> &colors, const QList<double> &weights, bool vertical)
{
    double total = 0;
    for (double w : weights)
        total += w;
    double at = 0;
    for (int i = 0; i < colors.size(); ++i) {
        const double share = weights[i] / total;
        // The extra 0.5 lets a stripe run under the next one, so no seam shows at a fractional
        // edge. The last stripe passes r by as much, which the clip in desktopLanguagePicture cuts
        // off.
        if (vertical)
            p.fillRect(QRectF(r.left() + at * r.width(), r.top(), share * r.width() + 0.5, r.height()), colors[i]);
        else
            p.fillRect(QRectF(r.left(), r.top() + at * r.height(), r.width(), share * r.height() + 0.5), colors[i]);
        at += share;
    }
}

// Ten corners, 36 degrees apart, alternate between the radius and 0.4 of it. The first lies at -90
// degrees, which is straight up because y grows downwards. With radius 10, corner 0 is 10 from the
// centre and corner 1 is 4.
QPolygonF flagStar(QPointF centre, double radius)
{
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const double rr = i % 2 == 0 ? radius : radius * 0.4;
        star << QPointF(centre.x() + rr * std::cos(angle), centre.y() + rr * std::sin(angle));
    }
    return star;
}

// Shapes are sized by fractions of r. The caller has to clip to the flag, since wide pens and
// stripes reach past r, and to restore the pen and brush changed here.
void drawFlag(QPainter &p, AppLanguagePreference preference, const QRectF &r)
{
    using L = AppLanguagePreference;
    const QColor red(0xC8102E), white(Qt::white), blue(0x012169), green(0x009246);
    switch (preference) {
    case L::english: {
        // The order makes the picture: thinner red diagonals over white ones, then the upright
        // cross over both, again red on white. At height 16 the diagonals are 3.2 and 1.28 wide,
        // the bars of the cross 5.44 and 3.2.
        p.fillRect(r, blue);
        p.setPen(QPen(white, r.height() * 0.2));
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.bottomLeft(), r.topRight());
        p.setPen(QPen(red, r.height() * 0.08));
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.bottomLeft(), r.topRight());
        p.fillRect(QRectF(r.left(), r.center().y() - r.height() * 0.17, r.width(), r.height() * 0.34), white);
        p.fillRect(QRectF(r.center().x() - r.height() * 0.17, r.top(), r.height() * 0.34, r.height()), white);
        p.fillRect(QRectF(r.left(), r.center().y() - r.height() * 0.1, r.width(), r.height() * 0.2), red);
        p.fillRect(QRectF(r.center().x() - r.height() * 0.1, r.top(), r.height() * 0.2, r.height()), red);
        break;
    }
    case L::german:
        flagStripes(p, r, {Qt::black, QColor(0xDD0000), QColor(0xFFCE00)}, {1, 1, 1}, false);
        break;
    case L::french:
        flagStripes(p, r, {QColor(0x0055A4), white, QColor(0xEF4135)}, {1, 1, 1}, true);
        break;
    case L::spanish:
        flagStripes(p, r, {QColor(0xAA151B), QColor(0xF1BF00), QColor(0xAA151B)}, {1, 2, 1}, false);
        break;
    case L::italian:
        flagStripes(p, r, {green, white, QColor(0xCE2B37)}, {1, 1, 1}, true);
        break;
    case L::portuguese: {
        p.fillRect(r, QColor(0x009C3B));
        QPolygonF diamond{QPointF(r.center().x(), r.top() + r.height() * 0.12), QPointF(r.right() - r.width() * 0.08, r.center().y()),
            QPointF(r.center().x(), r.bottom() - r.height() * 0.12), QPointF(r.left() + r.width() * 0.08, r.center().y())};
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFFDF00));
        p.drawPolygon(diamond);
        p.setBrush(QColor(0x002776));
        p.drawEllipse(r.center(), r.height() * 0.22, r.height() * 0.22);
        break;
    }
    case L::japanese:
        p.fillRect(r, white);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xBC002D));
        p.drawEllipse(r.center(), r.height() * 0.3, r.height() * 0.3);
        break;
    case L::dutch:
        flagStripes(p, r, {QColor(0xAE1C28), white, QColor(0x21468B)}, {1, 1, 1}, false);
        break;
    case L::chinese:
        p.fillRect(r, QColor(0xDE2910));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFFDE00));
        p.drawPolygon(flagStar(QPointF(r.left() + r.width() * 0.17, r.top() + r.height() * 0.27), r.height() * 0.17));
        break;
    case L::arabic:
        p.fillRect(r, QColor(0x006C35));
        p.fillRect(QRectF(r.left() + r.width() * 0.22, r.top() + r.height() * 0.62, r.width() * 0.56, r.height() * 0.07), white);
        break;
    case L::indonesian:
        flagStripes(p, r, {QColor(0xCE1126), white}, {1, 1}, false);
        break;
    case L::thai:
        flagStripes(p, r, {QColor(0xA51931), white, QColor(0x2D2A4A), white, QColor(0xA51931)}, {1, 1, 2, 1, 1}, false);
        break;
    case L::polish:
        flagStripes(p, r, {white, QColor(0xDC143C)}, {1, 1}, false);
        break;
    case L::hungarian:
        flagStripes(p, r, {QColor(0xCE2939), white, QColor(0x477050)}, {1, 1, 1}, false);
        break;
    case L::system:
        break;
    }
}

} // namespace

QImage desktopLanguagePicture(AppLanguagePreference preference, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (preference == AppLanguagePreference::system) {
        const int icon = 16;
        p.drawPixmap((size.width() - icon) / 2, (size.height() - icon) / 2,
            desktopIcon(QStringLiteral("language"), DesktopColors::of(DesktopColors::onSurfaceVariant), icon).pixmap(icon, icon));
        return image;
    }
    // Aspect 1.5 inside the box.
    double w = size.width(), h = w / 1.5;
    // The full width is tried first, then the full height. A box of 24 by 16 is filled exactly;
    // one of 30 by 16 would need a height of 20, so the flag becomes 24 by 16 with 3 left free at
    // either side.
    if (h > size.height()) {
        h = size.height();
        w = h * 1.5;
    }
    const QRectF flag((size.width() - w) / 2, (size.height() - h) / 2, w, h);
    QPainterPath rounded;
    rounded.addRoundedRect(flag, 2, 2);
    p.save();
    p.setClipPath(rounded);
    drawFlag(p, preference, flag);
    // The clip has to go before the border is drawn, or it would cut into the border's rounded
    // edge.
    p.restore();
    p.setPen(QPen(DesktopColors::of(DesktopColors::outlineVariant), 1));
    p.setBrush(Qt::NoBrush);
    // The inset of half a pixel keeps the 1 px line inside the flag's edge instead of half outside
    // it.
    p.drawRoundedRect(flag.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    return image;
}

QString desktopLanguageOptionLabel(AppLanguagePreference option, const AppLocalizations &l10n)
{
    const QString label = AppLanguagePreferenceLocalizations::localizedLabel(option, l10n);
    const std::optional<QString> code = languageCodeOf(option);
    const auto own = code ? createAppLocalizationsForCode(code->toStdString()) : nullptr;
    // An option without a language code, or one for which no catalogue comes back, keeps the plain
    // label. So does the language now in use, as both names are then the same.
    if (!own)
        return label;
    const QString ownName = AppLanguagePreferenceLocalizations::localizedLabel(option, *own);
    if (ownName == label)
        return label;
    // Isolated, so a Latin name keeps its order inside a right-to-left list and the other way round.
    return label + QStringLiteral(" · ") + QChar(0x2068) + ownName + QChar(0x2069);
}

// The spinner takes the field as its parent, so m_field has to stay declared before m_saving.
DesktopLanguagePreferenceControl::DesktopLanguagePreferenceControl(
    const AppLocalizations &l10n, std::function<void(AppLanguagePreference)> onChange, QWidget *parent)
    : QWidget(parent)
    , m_onChange(std::move(onChange))
    , m_field(new LanguageField(this))
    , m_saving(new DesktopSpinner(16, 2, m_field))
    , m_error(new QLabel(this))
    , m_savingText(l10n.savingStatus())
{
    setObjectName(QStringLiteral("desktop-settings-language-selector"));
    // It holds the keyboard while the field is disabled by a save, and is no stop of Tab's.
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(l10n.language());
    m_field->setObjectName(QStringLiteral("desktop-settings-language-field"));
    m_field->setIconSize(QSize(24, 16));
    for (AppLanguagePreference option : kAppLanguagePreferences) {
        const QString value = storageValue(option);
        m_field->addItem(QIcon(QPixmap::fromImage(desktopLanguagePicture(option, QSize(24, 16)))),
            desktopLanguageOptionLabel(option, l10n), value);
        const int item = m_field->count() - 1;
        m_field->setItemData(item, QStringLiteral("desktop-language-option-") + value, desktopLanguageOptionKeyRole);
        m_field->setItemData(
            item, QStringLiteral("desktop-language-option-visual-") + value, desktopLanguageOptionVisualKeyRole);
    }
    m_saving->setObjectName(QStringLiteral("desktop-settings-language-saving"));
    m_saving->hide();
    m_error->setObjectName(QStringLiteral("desktop-settings-language-save-error"));
    m_error->setWordWrap(true);
    m_error->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    QPalette p = m_error->palette();
    p.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::error));
    m_error->setPalette(p);
    m_error->hide();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(m_field, 1);
    column->addLayout(line);
    column->addWidget(m_error);

    // activated comes from the user's choice and not from setCurrentIndex. It also comes when the
    // current item is picked again, so the callback may get the preference already in use. The
    // field shows the pick at once, before any answer through setState.
    connect(m_field, &QComboBox::activated, this, [this](int index) {
        if (m_applying || index < 0 || index >= static_cast<int>(kAppLanguagePreferences.size()))
            return;
        if (m_onChange)
            m_onChange(kAppLanguagePreferences[static_cast<std::size_t>(index)]);
    });
}

void DesktopLanguagePreferenceControl::retranslate(const AppLocalizations &l10n)
{
    setAccessibleName(l10n.language());
    m_savingText = l10n.savingStatus();
    // The items keep their order, values and keys; only the names change.
    for (int item = 0; item < m_field->count(); ++item)
        m_field->setItemText(item, desktopLanguageOptionLabel(kAppLanguagePreferences[static_cast<std::size_t>(item)], l10n));
    // The description holds the saving text only during a save; at other times it is the error or
    // empty, and stays as it is.
    if (m_isSaving)
        setAccessibleDescription(m_savingText);
}

void DesktopLanguagePreferenceControl::setState(
    AppLanguagePreference preference, bool saving, const std::optional<QString> &error)
{
    m_applying = true;
    // The position in the list serves as the item's index, so the preference has to be one of
    // kAppLanguagePreferences.
    const int index = static_cast<int>(std::find(kAppLanguagePreferences.begin(), kAppLanguagePreferences.end(), preference)
        - kAppLanguagePreferences.begin());
    m_field->setCurrentIndex(index);
    m_field->setProperty("selectedVisualKey", QStringLiteral("desktop-language-selected-visual-") + storageValue(preference));
    m_applying = false;
    // Keyboard focus stays on the control while the field is disabled, and goes back after. It
    // moves before the field is disabled: a disabled field would hand it to the next control,
    // and the page would scroll there.
    if (saving && m_field->hasFocus())
        setFocus();
    m_field->setEnabled(!saving);
    // The cast holds because the constructor makes m_field a LanguageField.
    static_cast<LanguageField *>(m_field)->setSaving(m_saving, saving);
    // The field can take the focus only now that it is enabled again. m_isSaving still tells the
    // former state here, which marks the end of a save, and hasFocus() keeps the focus from being
    // pulled back if the user has moved on meanwhile.
    if (!saving && m_isSaving && hasFocus())
        m_field->setFocus();
    m_isSaving = saving;
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
    setAccessibleDescription(saving ? m_savingText : error.value_or(QString()));
}

} // namespace quintrel

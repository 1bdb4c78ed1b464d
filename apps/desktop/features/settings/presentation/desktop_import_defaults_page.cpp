/*
 * Shows a settings page of checkable controls, one for each boolean field of the import defaults,
 * and stores a change as soon as a control is toggled. The controls are built once, in the
 * constructor, and each is kept with a getter for its field. A toggle copies the value last shown,
 * changes one field and hands the whole value to the model. When the model notifies its listener,
 * the page reads the value back and sets each control from it, with signals blocked so that this
 * does not start another save.
 */
#include "apps/desktop/features/settings/presentation/desktop_import_defaults_page.h"

#include "quintrel_core/platform/start_detached.h"

#include "apps/desktop/features/settings/presentation/desktop_setting_row.h"
#include "apps/desktop/theme/desktop_scroll_behavior.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"
#include "apps/desktop/widgets/desktop_wrap_row.h"

#include "quintrel_core/features/media_import/presentation/media_import_defaults_settings_model.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

DesktopImportDefaultsPage::DesktopImportDefaultsPage(
    MediaImportDefaultsRepository &repository, LocalizationService &localization, std::function<void()> back, bool syncing,
    QWidget *parent)
    : QWidget(parent)
    , m_localization(localization)
    , m_back(std::move(back))
    , m_syncing(syncing)
    , m_model(std::make_unique<MediaImportDefaultsSettingsModel>(repository))
    , m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("desktop-settings-import-defaults"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);
    build();
    // A change shows in the controls already there, so the one just toggled keeps the focus.
    m_modelSubscription = m_model->addListener([this] { showValue(); });
}

// The listener captures this page, so it is cancelled before the model is disposed and before any
// member it reads is destroyed.
DesktopImportDefaultsPage::~DesktopImportDefaultsPage()
{
    m_modelSubscription.cancel();
    m_model->dispose();
}

void DesktopImportDefaultsPage::save(const MediaImportDefaults &value)
{
    // The updater ignores the value the model passes in and returns the given one, so all fields
    // are written, not just the toggled one. It holds a copy because the caller's value is a local
    // that may be gone while the detached task still runs.
    startDetached(m_model->update([value](const MediaImportDefaults &) { return value; }));
}

void DesktopImportDefaultsPage::showValue()
{
    // Updated before the controls, since the next toggle starts from this value.
    m_shown = m_model->value();
    for (const Control &control : m_controls) {
        // setChecked emits toggled when the state changes, which would save the value just
        // received. The blocker lasts for one pass of the loop, so user clicks are heard again
        // afterwards.
        const QSignalBlocker quiet(control.button);
        control.button->setChecked(control.field(m_shown));
    }
}

void DesktopImportDefaultsPage::build()
{
    const auto &l10n = m_localization.l10n();
    m_shown = m_model->value();
    m_column->addWidget(new DesktopWorkbenchHeader(l10n.settingsImportDefaults(), std::nullopt, m_back, l10n.back(), {}));

    auto *scroll = new QScrollArea;
    // Lets the content follow the viewport's width, which the word-wrapped description needs to
    // break its lines.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    DesktopScrollBehavior::apply(*scroll, Qt::Vertical);
    column->setSpacing(0);
    auto *description = new QLabel(
        m_syncing ? l10n.settingsImportDefaultsDescription() : l10n.settingsImportDefaultsDescriptionLocal(), content);
    description->setWordWrap(true);
    description->setMaximumWidth(640);
    description->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    QPalette muted = description->palette();
    muted.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurfaceVariant));
    description->setPalette(muted);
    description->setObjectName(QStringLiteral("desktop-settings-import-defaults-description"));
    // Not aligned: an aligned label is laid out at its guessed width, and its wrapped lines
    // then overflow the height reserved for them.
    column->addWidget(description);
    column->addSpacing(24);

    // Each control changes one field of the value last shown.
    auto bind = [this](QAbstractButton *button, const QString &key, bool MediaImportDefaults::*field) {
        button->setObjectName(key);
        // A push button is not checkable by default and would never emit toggled; for a check box
        // this changes nothing.
        button->setCheckable(true);
        // Set before the connection below is made, so the initial state does not count as a change
        // to save.
        button->setChecked(m_shown.*field);
        m_controls.push_back({button, [field](const MediaImportDefaults &d) { return d.*field; }});
        // Captures by value because it outlives build(), unlike the helper lambdas here that
        // capture by reference.
        connect(button, &QAbstractButton::toggled, button, [this, field](bool value) {
            // With blend off and the left chip on, switching blend on saves blend on, left still
            // on and the remaining fields as last shown.
            MediaImportDefaults next = m_shown;
            next.*field = value;
            save(next);
        });
        return button;
    };
    auto toggle = [&](const QString &key, bool MediaImportDefaults::*field) { return bind(new QCheckBox, key, field); };
    auto chip = [&](const QString &label, const QString &key, bool MediaImportDefaults::*field) {
        auto *button = new QPushButton(label);
        setDesktopButtonVariant(button, "chip");
        return bind(button, key, field);
    };
    auto row = [](DesktopSettingRow *r, const QString &key) {
        r->setObjectName(key);
        return r;
    };

    auto *blend = row(new DesktopSettingRow(l10n.sessionAudioBlendChannels(), std::nullopt,
                          toggle(QStringLiteral("desktop-settings-import-blend-switch"), &MediaImportDefaults::clipSoundBlend), {}),
        QStringLiteral("desktop-settings-import-blend-row"));
    // The chips are independent, not a choice of one: both, either or neither may be on, each with
    // its own field.
    auto *chips = new DesktopWrapRow(Qt::AlignLeading, 8, 8);
    chips->addItem(chip(l10n.sessionAudioChannelLeft(), QStringLiteral("desktop-settings-import-rumble-left"),
        &MediaImportDefaults::clipSoundRumbleCutLeft));
    chips->addItem(chip(l10n.sessionAudioChannelRight(), QStringLiteral("desktop-settings-import-rumble-right"),
        &MediaImportDefaults::clipSoundRumbleCutRight));
    auto *rumble = row(new DesktopSettingRow(l10n.sessionAudioReduceRumble(), l10n.sessionAudioReduceRumbleHint(), chips, {}),
        QStringLiteral("desktop-settings-import-rumble-row"));
    auto *balance = row(new DesktopSettingRow(l10n.sessionAudioAutoBalance(), l10n.settingsImportDefaultsAutoBalanceHint(),
                            toggle(QStringLiteral("desktop-settings-import-auto-balance-switch"), &MediaImportDefaults::clipSoundAutoBalance),
                            {}),
        QStringLiteral("desktop-settings-import-auto-balance-row"));
    column->addWidget(new DesktopSettingsGroup(l10n.settingsImportDefaultsClipSound(), {blend, rumble, balance}, true, false, content),
        0, Qt::AlignLeading);
    // Has the same title as the rumble row above but is bound to recordingRumbleCut, so neither
    // row changes the other's fields.
    auto *recording = row(new DesktopSettingRow(l10n.sessionAudioReduceRumble(), l10n.settingsImportDefaultsRecordingsHint(),
                              toggle(QStringLiteral("desktop-settings-import-recording-rumble-switch"), &MediaImportDefaults::recordingRumbleCut),
                              {}),
        QStringLiteral("desktop-settings-import-recording-rumble-row"));
    column->addWidget(new DesktopSettingsGroup(l10n.settingsImportDefaultsRecordings(), {recording}, true, false, content),
        0, Qt::AlignLeading);
    // Takes up spare height, keeping the groups at the top when the content is shorter than the
    // viewport.
    column->addStretch(1);
    scroll->setWidget(content);
    // Only this part scrolls and takes the remaining height; the header stays in place above it.
    m_column->addWidget(scroll, 1);
}

} // namespace quintrel

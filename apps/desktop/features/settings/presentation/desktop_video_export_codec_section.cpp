/*
 * Keeps the wish for H.265 export in the preferences and shows it as a switch. load() reads the
 * stored value and asks the optional probe whether the computer supports it; setPreferHevc() shows
 * a click at once, saves it, and returns to the earlier value if saving fails. Both set the
 * members first and then call rebuild(), which brings the switch and the texts in line with them.
 */
#include "apps/desktop/features/settings/presentation/desktop_video_export_codec_section.h"

#include "apps/desktop/features/settings/presentation/desktop_setting_row.h"

#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/preferences_store.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <stdexcept>

namespace quintrel {

const char *const PreferencesVideoExportCodecStore::key = "videoExport.preferHevc";

QCoro::Task<bool> PreferencesVideoExportCodecStore::loadPreferHevc()
{
    // A key that was never stored reads as false, so H.265 is used only by choice.
    co_return m_preferences.getBool(QString::fromLatin1(key)).value_or(false);
}

QCoro::Task<> PreferencesVideoExportCodecStore::savePreferHevc(bool prefer)
{
    // The preferences report a failed write by their return value; the exception carries it to
    // setPreferHevc(), which then restores the old value.
    if (!m_preferences.setBool(QString::fromLatin1(key), prefer))
        throw std::runtime_error("the export codec preference was not stored");
    co_return;
}

DesktopVideoExportCodecSection::DesktopVideoExportCodecSection(
    const AppLocalizations &l10n, PreferencesVideoExportCodecStore &store, Probe probe, QWidget *parent)
    : QWidget(parent), m_l10n(l10n), m_store(store), m_probe(std::move(probe))
{
    setObjectName(QStringLiteral("desktop-settings-video-export-hevc-row"));
    auto *column = new QVBoxLayout(this);
    // The row brings its own padding, as in the other groups.
    column->setContentsMargins(0, 0, 0, 0);
    m_switch = new QCheckBox;
    m_switch->setObjectName(QStringLiteral("desktop-settings-video-export-hevc-switch"));
    m_switch->setAccessibleName(l10n.videoExportHevc());
    m_row = new DesktopSettingRow(l10n.videoExportHevc(), descriptionText(), m_switch, {}, this);
    m_row->titleLabel()->setObjectName(QStringLiteral("desktop-settings-video-export-hevc-title"));
    m_description = m_row->descriptionLabel();
    m_description->setObjectName(QStringLiteral("desktop-settings-video-export-hevc-description"));
    column->addWidget(m_row);
    connect(m_switch, &QCheckBox::clicked, this, [this](bool checked) { setPreferHevc(checked); });
    rebuild();
}

DesktopVideoExportCodecSection::~DesktopVideoExportCodecSection()
{
    *m_alive = false;
}

QCoro::Task<> DesktopVideoExportCodecSection::load()
{
    const auto alive = m_alive;
    auto &log = AppLog::of("settings");
    bool prefer = false;
    try {
        prefer = co_await m_store.loadPreferHevc();
    } catch (...) {
        // A failed read counts as not preferred, and loading goes on to the probe.
        log.warning(QStringLiteral("Could not read the export codec preference."), {{"errorType", logbridge::failureTypeName(std::current_exception())}});
    }
    if (!*alive)
        co_return;
    // Three states: true, false, or empty where there is no probe or it failed. Empty does not
    // equal false, so an unknown answer does not pass the test for missing support below.
    std::optional<bool> supported;
    if (m_probe) {
        try {
            supported = co_await m_probe();
        } catch (...) {
            if (*alive)
                log.warning(QStringLiteral("Could not ask the export engine for H.265 support."),
                    {{"errorType", logbridge::failureTypeName(std::current_exception())}});
        }
    }
    if (!*alive)
        co_return;
    if (supported == false && prefer)
        log.info(QStringLiteral("H.265 is preferred but this computer has no H.265 encoder right now; exports use H.264."));
    m_preferHevc = prefer;
    m_supported = supported;
    m_loading = false;
    rebuild();
}

QCoro::Task<> DesktopVideoExportCodecSection::setPreferHevc(bool prefer)
{
    if (m_saving)
        co_return;
    const auto alive = m_alive;
    // Optional as well, so a failure can return to having no value at all.
    const std::optional<bool> previous = m_preferHevc;
    m_saving = true;
    m_preferHevc = prefer;
    rebuild();
    auto &log = AppLog::of("settings");
    bool failed = false;
    try {
        co_await m_store.savePreferHevc(prefer);
        Json fields = {{"preferHevc", prefer}};
        // alive is tested first, as m_supported may be gone after the await; prefer is held in the
        // coroutine's frame.
        if (*alive && m_supported)
            fields["supported"] = *m_supported;
        log.info(QStringLiteral("Export codec preference changed."), fields);
    } catch (...) {
        failed = true;
        log.warning(QStringLiteral("Could not save the export codec preference."),
            {{"preferHevc", prefer}, {"errorType", logbridge::failureTypeName(std::current_exception())}});
    }
    if (!*alive)
        co_return;
    if (failed)
        m_preferHevc = previous;
    m_saving = false;
    rebuild();
}

void DesktopVideoExportCodecSection::retranslate(const AppLocalizations &l10n)
{
    // Replaced before rebuild(), which words the title and description from m_l10n.
    m_l10n = l10n;
    m_switch->setAccessibleName(l10n.videoExportHevc());
    rebuild();
}

QString DesktopVideoExportCodecSection::descriptionText() const
{
    return unsupported() ? m_l10n->videoExportHevcUnsupported() : m_l10n->videoExportHevcDescription();
}

void DesktopVideoExportCodecSection::rebuild()
{
    m_row->setTexts(m_l10n->videoExportHevc(), descriptionText());
    const QSignalBlocker quiet(m_switch);
    // Where H.265 is unsupported the switch reads off, but m_preferHevc is left alone: a stored
    // true is shown as off and not overwritten.
    m_switch->setChecked(!unsupported() && m_preferHevc.value_or(false));
    // The switch takes no clicks before a value is loaded, during a save, or where H.265 is
    // unsupported.
    m_switch->setEnabled(m_preferHevc.has_value() && !m_loading && !m_saving && !unsupported());
}

} // namespace quintrel

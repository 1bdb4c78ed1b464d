/*
 * Shows the beta track as a switch and carries a change through the updater and the store. A click
 * runs setBeta(), which asks the updater first, writes the track to the store unless it was
 * refused, and sets the updater back when the write reports failure. rebuild() draws the switch
 * from m_track and m_busy alone, and m_track comes from the updater, not from the click.
 */
#include "apps/desktop/features/settings/presentation/desktop_update_track_section.h"

#include "apps/desktop/features/settings/presentation/desktop_setting_row.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_core/features/updater/data/desktop_update_track_store.h"
#include "quintrel_core/features/updater/domain/desktop_updater.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <optional>

namespace quintrel {

DesktopUpdateTrackSection::DesktopUpdateTrackSection(const AppLocalizations &l10n, DesktopUpdater &updater,
    DesktopUpdateTrackStore &store, ShowMessage showMessage, QWidget *parent)
    : QWidget(parent), m_l10n(l10n), m_updater(updater), m_store(store), m_showMessage(std::move(showMessage))
    , m_track(updater.track())
{
    setObjectName(QStringLiteral("desktop-settings-update-track-row"));
    auto *column = new QVBoxLayout(this);
    // The row brings its own padding, as in the other groups.
    column->setContentsMargins(0, 0, 0, 0);
    m_switch = new QCheckBox;
    m_switch->setObjectName(QStringLiteral("desktop-settings-update-track-switch"));
    m_switch->setAccessibleName(l10n.updateTrackBetaTitle());
    m_row = new DesktopSettingRow(l10n.updateTrackBetaTitle(), l10n.updateTrackBetaDescription(), m_switch, {}, this);
    column->addWidget(m_row);
    // clicked is not emitted by setChecked(), so rebuild() cannot start a change.
    connect(m_switch, &QCheckBox::clicked, this, [this](bool checked) { setBeta(checked); });
    rebuild();
}

void DesktopUpdateTrackSection::retranslate(const AppLocalizations &l10n)
{
    m_l10n = l10n;
    m_switch->setAccessibleName(l10n.updateTrackBetaTitle());
    m_row->setTexts(l10n.updateTrackBetaTitle(), l10n.updateTrackBetaDescription());
}

DesktopUpdateTrackSection::~DesktopUpdateTrackSection()
{
    *m_alive = false;
}

QCoro::Task<> DesktopUpdateTrackSection::setBeta(bool beta)
{
    // A second call during a change is dropped, so two changes never overlap.
    if (m_busy)
        co_return;
    const auto alive = m_alive;
    const DesktopUpdateTrack target = beta ? DesktopUpdateTrack::beta : DesktopUpdateTrack::stable;
    const DesktopUpdateTrack previous = m_updater.track();
    m_busy = true;
    // The click has already flipped the box; this puts it back to m_track and disables it. Going
    // from stable to beta, it reads off while busy and on once the updater reports beta.
    rebuild();
    const ShowMessage showMessage = m_showMessage;
    const AppLocalizations &l10n = m_l10n;
    std::optional<QString> message;
    try {
        UpdateTrackChange change = co_await m_updater.setTrack(target);
        if (change != UpdateTrackChange::refused) {
            const auto stored = co_await m_store.write(target);
            // A track that cannot be stored must not stay in use, so it is undone and reported as
            // refused.
            if (!stored) {
                co_await m_updater.setTrack(previous);
                change = UpdateTrackChange::refused;
            }
        }
        if (change == UpdateTrackChange::refused)
            message = l10n.updateTrackChangeFailed();
        else if (change == UpdateTrackChange::appliedAfterRestart)
            message = l10n.updateTrackRestartRequired();
    } catch (...) {
        AppLog::of("updater").error(QStringLiteral("Update track change failed unexpectedly."),
            {{"attempted", nameOf(target).toStdString()}, {"error", ErrorInfo::current().text.toStdString()}});
        message = l10n.updateTrackChangeFailed();
    }
    // alive is a copy of the shared pointer, so the flag can be read here even when the section is
    // gone.
    if (!*alive)
        co_return;
    // Asked again after success, refusal and exception alike, so the switch ends on the track in
    // use.
    m_track = m_updater.track();
    m_busy = false;
    rebuild();
    if (message && showMessage)
        showMessage(*message);
}

void DesktopUpdateTrackSection::rebuild()
{
    const QSignalBlocker quiet(m_switch);
    m_switch->setChecked(m_track == DesktopUpdateTrack::beta);
    m_switch->setEnabled(!m_busy);
}

} // namespace quintrel

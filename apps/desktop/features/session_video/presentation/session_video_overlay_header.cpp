/*
 * Lays the sync chip, the layout row and the audio indicator in one line and decides when each is
 * visible. The constructor builds the widgets with the chip and the layout row hidden; refresh()
 * then reads the view model and shows what applies. Texts are set apart from that: the caption
 * stays empty until retranslate() runs. The model and the audio status may be null, and the
 * dropdown or the indicator that depends on them is then not created.
 */
#include "apps/desktop/features/session_video/presentation/session_video_overlay_header.h"
#include "apps/desktop/features/session_video/presentation/session_audio_playback_indicator.h"
#include "apps/desktop/features/session_video/presentation/session_video_layout_choices.h"
#include "apps/desktop/features/session_video/presentation/session_video_sync_status_chip.h"

#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/video_overlay/desktop_unrecorded_channels_notice_look.h"
#include "apps/desktop/features/video_overlay/desktop_video_layout_dropdown.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_status.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/features/video_overlay/presentation/unrecorded_overlay_channels_notice.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

namespace quintrel {

SessionVideoOverlayHeader::SessionVideoOverlayHeader(LocalizationService &localization,
    DesktopSessionVideoViewModel *model, std::function<void()> openSync, SessionAudioPlaybackStatusNotifier *audioStatus,
    QWidget *parent)
    : QWidget(parent)
    , m_localization(localization)
    , m_model(model)
{
    const AppLocalizations &l10n = m_localization.l10n();
    // The sync chip, 12 apart from the layout picker row: caption, dropdown and the notice of
    // channels the session did not record.
    auto *controls = new QHBoxLayout(this);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(12);
    m_syncChip = new SessionVideoSyncStatusChip(std::move(openSync), this);
    m_syncChip->hide();
    controls->addWidget(m_syncChip);
    // Caption, dropdown and notice share this parent, so refresh() shows or hides them with one
    // call.
    m_layoutRow = new QWidget(this);
    auto *picker = new QHBoxLayout(m_layoutRow);
    picker->setContentsMargins(0, 0, 0, 0);
    picker->setSpacing(8);
    m_layoutCaption = new QLabel(m_layoutRow);
    m_layoutCaption->setTextFormat(Qt::PlainText);
    m_layoutCaption->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    m_layoutCaption->setProperty("tone", QStringLiteral("muted"));
    picker->addWidget(m_layoutCaption);
    if (m_model) {
        m_layoutChoices = std::make_unique<SessionVideoModelLayoutChoices>(*m_model);
        m_layouts = new DesktopVideoLayoutDropdown(
            *m_layoutChoices, l10n, QStringLiteral("desktop-session-layout-picker"), m_layoutRow);
        m_layouts->setFixedWidth(180);
        picker->addWidget(m_layouts);
    }
    m_unrecorded = new UnrecordedOverlayChannelsNotice(l10n, {}, true, QStringLiteral("desktop-session-unrecorded-channels"),
        desktopUnrecordedChannelsNoticeLook(), m_layoutRow);
    picker->addWidget(m_unrecorded);
    m_layoutRow->hide();
    controls->addWidget(m_layoutRow);
    if (audioStatus) {
        m_audio = new SessionAudioPlaybackIndicator(m_localization, *audioStatus, this);
        controls->addWidget(m_audio);
    }
}

// Defined here, where the layout choices are a complete type: the header only forward-declares
// them, and the unique_ptr needs the full type to delete them.
SessionVideoOverlayHeader::~SessionVideoOverlayHeader() = default;

void SessionVideoOverlayHeader::refresh(bool onViewTab, bool closing)
{
    // Handled ahead of the model check because the indicator needs no view model; after the early
    // return, a header without one would not refresh it.
    if (m_audio) {
        if (closing)
            m_audio->hide();
        else
            m_audio->refresh();
    }
    if (!m_model || closing) {
        m_syncChip->hide();
        m_layoutRow->hide();
        return;
    }
    const AppLocalizations &l10n = m_localization.l10n();
    // Both must hold: with two segments on another tab, or on the view tab with none, the chip is
    // hidden.
    const bool chip = onViewTab && !m_model->segments().isEmpty();
    if (chip) {
        // The look is filled in before the chip is made visible, so it does not appear with an
        // outdated state.
        m_syncChip->present(sessionVideoSyncChipLook(desktopSessionVideoSyncStatus(*m_model),
            m_model->hasUnsavedVideoSyncOffset(), m_model->isAutoSyncInProgress(),
            m_model->autoSyncController().unappliedFind().has_value(), desktopTextScale(this), l10n));
        m_syncChip->setProperty("status", sessionVideoSyncStatusText(desktopSessionVideoSyncStatus(*m_model)));
    }
    m_syncChip->setVisible(chip);
    // True implies a model, and the constructor makes the dropdown whenever there is one, so
    // m_layouts needs no null check below.
    const bool picker = m_model->frameSource() != nullptr;
    m_layoutRow->setVisible(picker);
    if (picker) {
        m_layouts->refresh();
        m_unrecorded->setChannelIds(m_model->unrecordedOverlayChannelIds());
    }
}

void SessionVideoOverlayHeader::retranslate()
{
    const AppLocalizations &l10n = m_localization.l10n();
    m_layoutCaption->setText(l10n.videoLayoutPickerLabel());
    // Null when the header was built without a view model.
    if (m_layouts)
        m_layouts->setLocalizations(l10n);
    if (m_unrecorded)
        m_unrecorded->setLocalizations(l10n);
}

} // namespace quintrel

#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QLabel;

namespace quintrel {

class DesktopSessionVideoViewModel;
class DesktopVideoLayoutDropdown;
class LocalizationService;
class SessionAudioPlaybackIndicator;
class SessionAudioPlaybackStatusNotifier;
class SessionVideoLayoutChoices;
class SessionVideoSyncStatusChip;
class UnrecordedOverlayChannelsNotice;

// The row at the end of the video page's header: the sync status chip, then the layout picker
// with the notice of channels the session did not record, then the session audio's playback
// indicator. Each shows only where it applies.
class SessionVideoOverlayHeader final : public QWidget {
public:
    // openSync runs when the chip is pressed; without a view model no layout can be picked;
    // without the session audio's status there is no audio indicator.
    SessionVideoOverlayHeader(LocalizationService &localization, DesktopSessionVideoViewModel *model,
        std::function<void()> openSync, SessionAudioPlaybackStatusNotifier *audioStatus, QWidget *parent = nullptr);
    ~SessionVideoOverlayHeader() override;

    // The chip only on the view tab; nothing while the page closes.
    void refresh(bool onViewTab, bool closing);
    void retranslate();

private:
    LocalizationService &m_localization;
    DesktopSessionVideoViewModel *m_model;
    std::unique_ptr<SessionVideoLayoutChoices> m_layoutChoices;
    SessionVideoSyncStatusChip *m_syncChip = nullptr;
    QWidget *m_layoutRow = nullptr;
    QLabel *m_layoutCaption = nullptr;
    DesktopVideoLayoutDropdown *m_layouts = nullptr;
    UnrecordedOverlayChannelsNotice *m_unrecorded = nullptr;
    SessionAudioPlaybackIndicator *m_audio = nullptr;
};

} // namespace quintrel

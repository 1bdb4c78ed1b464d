#pragma once

#include "apps/desktop/features/video_overlay/desktop_video_layout_dropdown.h"

namespace quintrel {

class DesktopSessionVideoViewModel;

// The layout dropdown's reading of a session video view model: its first choice is the
// footage's default, built-in ids are the presets, the rest are the member's own layouts.
// The model must outlive it.
class SessionVideoModelLayoutChoices final : public SessionVideoLayoutChoices {
public:
    explicit SessionVideoModelLayoutChoices(DesktopSessionVideoViewModel &model);

    SessionVideoLayoutDocument defaultLayoutForFootage() const override;
    QList<SessionVideoLayoutDocument> builtInLayoutsForFootage() const override;
    QList<SessionVideoLayoutDocument> userLayoutsForFootage() const override;
    SessionVideoLayoutDocument currentLayout() const override;
    bool isCompositionLoaded() const override;
    void chooseLayout(const SessionVideoLayoutDocument &layout) override;

private:
    QList<SessionVideoLayoutDocument> pick(bool builtIn) const;

    DesktopSessionVideoViewModel &m_model;
};

} // namespace quintrel

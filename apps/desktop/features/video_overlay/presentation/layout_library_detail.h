#pragma once

#include "apps/desktop/features/video_overlay/presentation/layout_library_row.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace quintrel {

class AppLocalizations;
class DesktopElidedLabel;
class LayoutPreviewStage;
class LocalizationService;
class OverlayTextCache;
class VideoOverlayCompositePreviewWidget;
class VideoOverlayStaticPreviewWidget;

// The selected layout's detail while browsing: a header with the name and what the layout is,
// the action toolbar and the preview stage.
class LayoutLibraryDetail final : public QWidget {
public:
    LayoutLibraryDetail(const LocalizationService &localization, std::shared_ptr<OverlayTextCache> previewTexts,
        QWidget *parent);

    LayoutPreviewStage *stage() const { return m_stage; }
    // Shows the row; a toolbar button calls `run` with its action, except the default action
    // of the orientation the row is already the default of.
    void present(const LayoutLibraryRow &row, const std::function<void(LayoutLibraryAction)> &run,
        const AppLocalizations &text);

private:
    void showPreviewOf(std::shared_ptr<const SessionVideoLayoutDocument> layout);

    const LocalizationService &m_localization;
    std::shared_ptr<OverlayTextCache> m_previewTexts;
    QVBoxLayout *m_column = nullptr;
    DesktopElidedLabel *m_title = nullptr;
    DesktopElidedLabel *m_meta = nullptr;
    QWidget *m_toolbar = nullptr;
    LayoutPreviewStage *m_stage = nullptr;
    VideoOverlayCompositePreviewWidget *m_previewFrame = nullptr;
    VideoOverlayStaticPreviewWidget *m_preview = nullptr;
    bool m_previewPortrait = false;
};

} // namespace quintrel

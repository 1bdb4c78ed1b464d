#include "apps/desktop/features/video_overlay/presentation/layout_library_detail.h"

#include "apps/desktop/features/video_overlay/presentation/layout_preview_stage.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_action_toolbar.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_overlay/features/video_overlay/presentation/video_overlay_static_preview.h"
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_composite_preview_widget.h"
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_static_preview_widget.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

LayoutLibraryDetail::LayoutLibraryDetail(
    const LocalizationService &localization, std::shared_ptr<OverlayTextCache> previewTexts, QWidget *parent)
    : QWidget(parent)
    , m_localization(localization)
    , m_previewTexts(std::move(previewTexts))
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    auto *detailHeader = new QWidget(this);
    detailHeader->setObjectName(QStringLiteral("desktop-layout-detail-header"));
    detailHeader->setMinimumHeight(52);
    auto *headerLines = new QVBoxLayout(detailHeader);
    headerLines->setContentsMargins(16, 6, 16, 6);
    headerLines->setSpacing(2);
    // Drawn in the page's direction: a plain label takes the direction of its text, and a
    // title that starts with an inserted name ("{name} ({orientation})") would read left to right.
    m_title = new DesktopElidedLabel(QString(), detailHeader);
    m_title->setObjectName(QStringLiteral("desktop-layout-detail-title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(DesktopTheme::font(DesktopTextRole::titleMedium));
    // One line that gives way with an ellipsis: a long line in a long language would otherwise
    // hold the detail, and with it the page, wider than the narrow arrangement's threshold.
    m_meta = new DesktopElidedLabel(QString(), detailHeader);
    m_meta->setObjectName(QStringLiteral("desktop-layout-detail-meta"));
    m_meta->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    m_meta->setForegroundRole(QPalette::PlaceholderText);
    headerLines->addWidget(m_title);
    headerLines->addWidget(m_meta);
    m_column->addWidget(detailHeader);
    m_column->addWidget(new DesktopInspectorRule(this));
    m_stage = new LayoutPreviewStage(this);
    m_stage->setObjectName(QStringLiteral("desktop-layout-preview-stage"));
    m_stage->setMinimumSize(320, 180);
    m_column->addWidget(m_stage, 1);
}

void LayoutLibraryDetail::present(const LayoutLibraryRow &row, const std::function<void(LayoutLibraryAction)> &run,
    const AppLocalizations &text)
{
    m_title->setFullText(row.title);
    QStringList meta {videoOverlayOrientationLabel(row.orientation, text)};
    if (row.isLandscapeDefault)
        meta.append(text.videoLayoutLandscapeDefault());
    if (row.isPortraitDefault)
        meta.append(text.videoLayoutPortraitDefault());
    if (row.kind != LayoutLibraryRow::Kind::own)
        meta.append(text.readOnly());
    m_meta->setFullText(meta.join(QStringLiteral(" · ")));
    showPreviewOf(std::make_shared<const SessionVideoLayoutDocument>(row.layout));

    delete m_toolbar;
    const QList<LayoutLibraryAction> actions = layoutLibraryActionsFor(row);
    QList<QWidget *> buttons;
    for (LayoutLibraryAction action :
        {LayoutLibraryAction::setLandscapeDefault, LayoutLibraryAction::setPortraitDefault, LayoutLibraryAction::duplicate,
            LayoutLibraryAction::rename, LayoutLibraryAction::edit, LayoutLibraryAction::remove}) {
        if (!actions.contains(action))
            continue;
        if (action == LayoutLibraryAction::edit && !buttons.isEmpty()) {
            auto *spacer = new DesktopActionToolbarSpacer;
            spacer->setObjectName(QStringLiteral("desktop-layout-action-group-spacer"));
            buttons.append(spacer);
        }
        const bool setDefault
            = action == LayoutLibraryAction::setLandscapeDefault || action == LayoutLibraryAction::setPortraitDefault;
        const bool isDefault = (action == LayoutLibraryAction::setLandscapeDefault && row.isLandscapeDefault)
            || (action == LayoutLibraryAction::setPortraitDefault && row.isPortraitDefault);
        std::function<void()> press;
        if (!isDefault)
            press = [run, action] { run(action); };
        auto *button = new DesktopActionToolbarButton(setDefault ? text.videoLayoutSetDefault() : layoutLibraryActionLabel(action, text),
            layoutLibraryActionIcon(action), std::move(press), QStringLiteral("desktop-layout-action-") + layoutLibraryActionName(action),
            false, action == LayoutLibraryAction::remove);
        // Tab reaches it; a click leaves the keyboard on the list.
        button->setFocusPolicy(Qt::TabFocus);
        // The button's pointer region, under a key of its own; the button shows the cursor.
        auto *region = new QWidget;
        region->setObjectName(QStringLiteral("desktop-layout-action-pointer-") + layoutLibraryActionName(action));
        auto *regionLine = new QHBoxLayout(region);
        regionLine->setContentsMargins(0, 0, 0, 0);
        regionLine->addWidget(button);
        buttons.append(region);
    }
    m_toolbar = new DesktopActionToolbar(buttons, QStringLiteral("desktop-layout-detail-toolbar-content"), this);
    m_toolbar->setObjectName(QStringLiteral("desktop-layout-detail-toolbar"));
    m_column->insertWidget(2, m_toolbar); // under the header and its divider
    // Shown now, not on the next turn of the loop: the narrow page measures the detail at once.
    m_toolbar->show();
}

void LayoutLibraryDetail::showPreviewOf(std::shared_ptr<const SessionVideoLayoutDocument> layout)
{
    const bool portrait = layout->orientation == VideoOverlayLayoutOrientation::portrait;
    if (m_preview && portrait == m_previewPortrait) {
        if (!m_preview->preview().layout() || *m_preview->preview().layout() != *layout)
            m_preview->setPreview(VideoOverlayStaticPreview(std::move(layout)));
        return;
    }
    // A black box of the video's shape, so the layout is seen as it will be exported.
    delete m_previewFrame;
    m_preview = new VideoOverlayStaticPreviewWidget(
        VideoOverlayStaticPreview(std::move(layout)), m_localization, nullptr, m_previewTexts);
    m_preview->setObjectName(QStringLiteral("desktop-layout-detail-preview"));
    m_previewFrame = new VideoOverlayCompositePreviewWidget(
        portrait ? 9.0 / 16.0 : 16.0 / 9.0, nullptr, m_preview, 8.0, {}, m_stage);
    m_previewFrame->setObjectName(QStringLiteral("desktop-layout-preview"));
    m_stage->setContent(m_previewFrame, portrait ? 9.0 / 16.0 : 16.0 / 9.0);
    m_previewPortrait = portrait;
}

} // namespace quintrel

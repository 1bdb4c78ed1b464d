/*
 * Builds the detail pane for a layout being edited as one column: header, rule, toolbar, then a
 * stretching stage that holds the editor. The constructor creates only the rule, the stage and the
 * editor, so the header and toolbar do not exist until the first present() call. Each present()
 * throws both away and builds them again from the row, the ready flag and the actions it is given,
 * while the editor stays in place and keeps its state. setInlineStageHeight() switches the stage
 * between a fixed height and filling the space that is left.
 */
#include "apps/desktop/features/video_overlay/presentation/layout_editing_detail.h"

#include "apps/desktop/features/video_overlay/presentation/layout_library_row.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_action_toolbar.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

LayoutEditingDetail::LayoutEditingDetail(
    SessionVideoLayoutDocument layout, DesktopLayoutEditorPage::Services services, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktop-layout-editing-detail"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Copied before the layout is moved into the editor, because the object name below still needs
    // it.
    const QString id = layout.id;
    m_editor = new DesktopLayoutEditorPage(std::move(layout), std::move(services), this);
    m_editor->setObjectName(QStringLiteral("desktop-layout-editor-") + id);
    // The surface sits in a stage box that, in the compact form, holds it at a fixed height.
    m_stage = new QWidget(this);
    (new QVBoxLayout(m_stage))->setContentsMargins(0, 0, 0, 0);
    auto *surface = new QWidget(m_stage);
    surface->setObjectName(QStringLiteral("desktop-layout-editor-surface"));
    (new QVBoxLayout(surface))->setContentsMargins(0, 0, 0, 0);
    surface->layout()->addWidget(m_editor);
    m_stage->layout()->addWidget(surface);
    // The header and the toolbar go above the header's divider and under it.
    column->addWidget(new DesktopInspectorRule(this));
    // The stretch of 1 gives the stage the height that the header, rule and toolbar leave over.
    column->addWidget(m_stage, 1);
}

// Deleting a widget also takes it out of the column at once, so the fixed insert positions 0 and 2
// hold on the first call and on every later one. On the first call both pointers are null and the
// deletes do nothing.
void LayoutEditingDetail::present(const LayoutLibraryRow *row, bool ready, std::function<void()> back,
    const QList<DesktopWorkspaceAction> &actions, const AppLocalizations &text)
{
    // The header: back, the name and what the layout is.
    delete m_header;
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("desktop-layout-detail-header"));
    m_header->setMinimumHeight(52);
    auto *line = new QHBoxLayout(m_header);
    line->setContentsMargins(8, 6, 16, 6);
    line->setSpacing(4);
    auto *backButton = new DesktopPageBackButton(std::move(back), text.back(), m_header);
    backButton->setEnabled(ready);
    line->addWidget(backButton);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    // Without a row the title falls back to the name of the layout the editor opened, and the line
    // of details below is left out.
    auto *title = new DesktopElidedLabel(row ? row->title : m_editor->openedLayout().name, m_header);
    // Plain text keeps a name that contains markup characters from being rendered as rich text.
    title->setTextFormat(Qt::PlainText);
    title->setFont(DesktopTheme::font(DesktopTextRole::titleMedium));
    lines->addWidget(title);
    if (row) {
        QStringList meta {videoOverlayOrientationLabel(row->orientation, text)};
        if (row->isLandscapeDefault)
            meta.append(text.videoLayoutLandscapeDefault());
        if (row->isPortraitDefault)
            meta.append(text.videoLayoutPortraitDefault());
        auto *metaLabel = new DesktopElidedLabel(meta.join(QStringLiteral(" · ")), m_header);
        metaLabel->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
        metaLabel->setForegroundRole(QPalette::PlaceholderText);
        lines->addWidget(metaLabel);
    }
    line->addLayout(lines, 1);
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, m_header);
    // Shown now, not on the next turn of the loop: the narrow page measures the detail at once.
    m_header->show();

    // The editor's toolbar follows the controller's flags.
    delete m_toolbar;
    QList<QWidget *> buttons;
    bool afterPlain = false;
    for (const DesktopWorkspaceAction &action : actions) {
        // One spacer goes in wherever a primary action follows a plain one: plain, plain, primary,
        // primary gets a single spacer before the third button, and a leading primary gets none.
        if (action.primary && afterPlain)
            buttons.append(new DesktopActionToolbarSpacer);
        afterPlain = !action.primary;
        // The object name swaps the id's prefix by length alone, so "layout-editor-x" ends in
        // "action-x"; ids must start with that prefix.
        auto *button = new DesktopActionToolbarButton(action.label, action.icon, action.onPressed,
            QStringLiteral("desktop-layout-editor-action-") + action.id.mid(QLatin1String("layout-editor-").size()), action.primary);
        // Tab reaches it; a click leaves the keyboard where it was.
        button->setFocusPolicy(Qt::TabFocus);
        buttons.append(button);
    }
    m_toolbar = new DesktopActionToolbar(buttons, QStringLiteral("desktop-layout-editor-toolbar-content"), this);
    m_toolbar->setObjectName(QStringLiteral("desktop-layout-editor-toolbar"));
    // Position 2 is right only once the header is back at 0, which puts the rule at 1 and the
    // stage after the toolbar.
    static_cast<QVBoxLayout *>(layout())->insertWidget(2, m_toolbar);
    m_toolbar->show();
}

void LayoutEditingDetail::setInlineStageHeight(std::optional<int> height)
{
    if (height) {
        m_stage->setObjectName(QStringLiteral("desktop-layout-editor-inline-stage"));
        m_stage->setFixedHeight(*height);
    } else {
        m_stage->setObjectName(QString());
        // A fixed height sets both the minimum and the maximum, so both must be reset before the
        // stage can stretch again.
        m_stage->setMinimumHeight(0);
        m_stage->setMaximumHeight(QWIDGETSIZE_MAX);
    }
}

} // namespace quintrel

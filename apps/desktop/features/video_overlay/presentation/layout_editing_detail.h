#pragma once

#include "apps/desktop/features/video_overlay/presentation/desktop_layout_editor_page.h"

#include <QtCore/QList>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

namespace quintrel {

class AppLocalizations;
struct DesktopWorkspaceAction;
struct LayoutLibraryRow;

// The layouts page's detail while a layout is edited: a header with back, the name and what the
// layout is, the editor's toolbar, and the editor itself in a stage that the compact
// arrangement holds at a fixed height.
class LayoutEditingDetail final : public QWidget {
public:
    LayoutEditingDetail(SessionVideoLayoutDocument layout, DesktopLayoutEditorPage::Services services, QWidget *parent);

    DesktopLayoutEditorPage *editor() const { return m_editor; }
    // Shows the header and the toolbar anew; `row` is the edited layout's row when the list has it.
    // The actions' presses and `back` run as given.
    void present(const LayoutLibraryRow *row, bool ready, std::function<void()> back,
        const QList<DesktopWorkspaceAction> &actions, const AppLocalizations &text);
    // The compact arrangement's fixed editor height; none fills the remaining height.
    void setInlineStageHeight(std::optional<int> height);

private:
    DesktopLayoutEditorPage *m_editor = nullptr;
    QWidget *m_stage = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_toolbar = nullptr;
};

} // namespace quintrel

#include "apps/desktop/features/sessions/presentation/sessions_level_workbench.h"

#include "apps/desktop/widgets/desktop_layout_clearing.h"

#include <QtWidgets/QVBoxLayout>

#include <utility>

namespace quintrel {
namespace {

QWidget *sessionsLevelHolder()
{
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return holder;
}

} // namespace

SessionsLevelWorkbench::SessionsLevelWorkbench(QString form, Parts parts, DesktopShellLayoutStore &layoutStore,
    double minimumBenchWidth, DesktopWorkbench::Keys keys, QWidget *parent)
    : QWidget(parent)
    , m_form(std::move(form))
{
    for (Held &held : m_held)
        held.holder = sessionsLevelHolder();
    update(std::move(parts));
    DesktopWorkbench::Parts workbench;
    workbench.header = m_held[kHeader].holder;
    workbench.bench = m_held[kBench].holder;
    workbench.inspector = m_held[kInspector].holder;
    workbench.stackedInspector = m_held[kStackedInspector].holder;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new DesktopWorkbench(std::move(workbench), layoutStore, minimumBenchWidth, std::move(keys)));
}

void SessionsLevelWorkbench::update(Parts parts)
{
    place(m_held[kHeader], parts.header);
    place(m_held[kBench], parts.bench);
    place(m_held[kInspector], parts.inspector);
    place(m_held[kStackedInspector], parts.stackedInspector);
}

void SessionsLevelWorkbench::place(Held &held, Part &part)
{
    if (held.built && held.content && !part.key.isEmpty() && part.key == held.key) {
        if (part.refresh)
            part.refresh(held.content);
        return;
    }
    clearLayoutForRebuild(held.holder->layout());
    held.key = part.key;
    held.built = true;
    held.content = part.build();
    if (held.content)
        held.holder->layout()->addWidget(held.content);
}

} // namespace quintrel

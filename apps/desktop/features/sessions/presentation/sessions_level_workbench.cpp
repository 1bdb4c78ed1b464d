/*
 * Keeps four holder widgets inside a DesktopWorkbench for its whole life and swaps only what
 * stands in them. The constructor hands the holders over empty and fills them through place();
 * update() runs the same test on new parts, so content is replaced only where a part asks for it.
 */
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
    double minimumBenchWidth, DesktopWorkbench::Keys keys, const DesktopReducedMotion *reducedMotion, QWidget *parent)
    : QWidget(parent)
    , m_form(std::move(form))
{
    for (Held &held : m_held)
        held.holder = sessionsLevelHolder();
    DesktopWorkbench::Parts workbench;
    workbench.header = m_held[kHeader].holder;
    workbench.bench = m_held[kBench].holder;
    workbench.inspector = m_held[kInspector].holder;
    workbench.stackedInspector = m_held[kStackedInspector].holder;
    workbench.reducedMotion = reducedMotion;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The holders go into the workbench while still empty; the parts are made in them after, in
    // the order the workbench takes its holders, which is the order Tab takes.
    column->addWidget(new DesktopWorkbench(std::move(workbench), layoutStore, minimumBenchWidth, std::move(keys), this));
    place(m_held[kHeader], parts.header);
    place(m_held[kBench], parts.bench);
    place(m_held[kStackedInspector], parts.stackedInspector);
    place(m_held[kInspector], parts.inspector);
}

void SessionsLevelWorkbench::update(Parts parts)
{
    place(m_held[kHeader], parts.header);
    place(m_held[kBench], parts.bench);
    place(m_held[kInspector], parts.inspector);
    place(m_held[kStackedInspector], parts.stackedInspector);
}

// A holder showing "days/en" that is given "days/en" again is only refreshed; given "days/de" it
// is cleared and built anew. The content is a QPointer, so a widget deleted elsewhere reads as
// null and is built again even under the same key.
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
    held.content = part.build(held.holder);
    // A builder may return null: the holder then stays empty, and the next place() builds again
    // because there is no content to keep.
    if (held.content)
        held.holder->layout()->addWidget(held.content);
}

} // namespace quintrel

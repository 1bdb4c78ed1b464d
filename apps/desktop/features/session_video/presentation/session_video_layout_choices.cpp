/*
 * Answers the layout dropdown's questions from a session video view model. Nothing is cached, so
 * each answer reflects the model at that moment.
 */
#include "apps/desktop/features/session_video/presentation/session_video_layout_choices.h"

#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "quintrel_core/features/video_overlay/domain/built_in_video_overlay_layout.h"
#include "quintrel_core/platform/start_detached.h"

namespace quintrel {

SessionVideoModelLayoutChoices::SessionVideoModelLayoutChoices(DesktopSessionVideoViewModel &model)
    : m_model(model)
{
}

SessionVideoLayoutDocument SessionVideoModelLayoutChoices::defaultLayoutForFootage() const
{
    const auto &choices = m_model.layoutChoices();
    if (!choices.isEmpty() && choices.front())
        return *choices.front();
    return currentLayout();
}

QList<SessionVideoLayoutDocument> SessionVideoModelLayoutChoices::builtInLayoutsForFootage() const { return pick(true); }

QList<SessionVideoLayoutDocument> SessionVideoModelLayoutChoices::userLayoutsForFootage() const { return pick(false); }

SessionVideoLayoutDocument SessionVideoModelLayoutChoices::currentLayout() const
{
    if (m_model.layout())
        return *m_model.layout();
    // Repeats the first-choice test instead of calling defaultLayoutForFootage, which falls back
    // to this method; the two would otherwise call each other without end.
    const auto &choices = m_model.layoutChoices();
    return !choices.isEmpty() && choices.front() ? *choices.front() : SessionVideoLayoutDocument(QStringLiteral("default"));
}

bool SessionVideoModelLayoutChoices::isCompositionLoaded() const
{
    return m_model.compositionLoaded() && !m_model.layoutChoices().isEmpty();
}

void SessionVideoModelLayoutChoices::chooseLayout(const SessionVideoLayoutDocument &layout)
{
    // The model and a copy of the layout go in as parameters, which live in the coroutine's frame.
    // Captures would vanish with the temporary lambda at the first suspension.
    startDetached([](DesktopSessionVideoViewModel *model, SessionVideoLayoutDocument layout) -> QCoro::Task<> {
        co_await model->chooseLayout(std::move(layout));
    }(&m_model, layout));
}

QList<SessionVideoLayoutDocument> SessionVideoModelLayoutChoices::pick(bool builtIn) const
{
    QList<SessionVideoLayoutDocument> out;
    const auto &choices = m_model.layoutChoices();
    // Starts at 1 because entry 0 is the default. From default, preset, own, pick(true) returns
    // the preset and pick(false) the own layout.
    for (qsizetype i = 1; i < choices.size(); ++i)
        if (choices[i] && BuiltInVideoOverlayLayout::isBuiltInId(choices[i]->id) == builtIn)
            out.append(*choices[i]);
    return out;
}

} // namespace quintrel

/*
 * Stacks a checkbox over an indented, wrapping hint and passes each toggle on to the caller's
 * action. The starting value is set before the toggle signal is connected, so building the widget
 * does not call the action.
 */
#include "quintrel_ui/features/session/presentation/include_in_and_out_laps_checkbox.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

IncludeInAndOutLapsCheckbox::IncludeInAndOutLapsCheckbox(const AppLocalizations &l10n, bool value, ChangeAction onChanged,
                                                         std::optional<QString> hint, QWidget *parent)
    : QWidget(parent)
    , m_onChanged(std::move(onChanged))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_box = new QCheckBox(l10n.videoExportIncludeInAndOutLaps(), this);
    m_box->setChecked(value);
    // An empty action still shows the given value, but the user cannot change it.
    m_box->setEnabled(bool(m_onChanged));
    // A hint from the caller replaces the localised one, even when it is an empty string.
    m_hint = new QLabel(hint.value_or(l10n.videoExportIncludeInAndOutLapsHint()), this);
    m_hint->setWordWrap(true);
    m_hint->setForegroundRole(QPalette::PlaceholderText);
    m_hint->setContentsMargins(24, 0, 0, 0);
    layout->addWidget(m_box);
    layout->addWidget(m_hint);
    connect(m_box, &QCheckBox::toggled, this, [this](bool checked) {
        if (m_onChanged)
            m_onChanged(checked);
    });
}

} // namespace quintrel

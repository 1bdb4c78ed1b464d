/*
 * Shows a check box over a hint label and reports the box's state to the caller as an optional
 * bool. The constructor turns the incoming value into a check state and a hint, then connects a
 * handler that maps later states back to a value for the change action.
 */
#include "quintrel_ui/features/session/presentation/start_with_intro_title_checkbox.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {
// The length of the title added where a layout has none.
constexpr int kDefaultIntroTitleSeconds = 5;
} // namespace

QString StartWithIntroTitleCheckbox::hintText(const AppLocalizations &l10n, std::optional<bool> value,
                                              std::optional<int> introSeconds, bool threeState)
{
    // With three states, true and false share one hint; a missing value gets the hint about each
    // layout.
    if (threeState) {
        return value ? l10n.videoExportStartWithIntroTitleEachSessionHint(kDefaultIntroTitleSeconds)
                     : l10n.videoExportStartWithIntroTitleEachLayoutHint();
    }
    // With two states the value plays no part: 8 intro seconds give the layout hint with 8, none
    // gives the default hint with 5.
    return introSeconds ? l10n.videoExportStartWithIntroTitleLayoutHint(*introSeconds)
                        : l10n.videoExportStartWithIntroTitleDefaultHint(kDefaultIntroTitleSeconds);
}

StartWithIntroTitleCheckbox::StartWithIntroTitleCheckbox(const AppLocalizations &l10n, std::optional<bool> value,
                                                         ChangeAction onChanged, std::optional<int> introSeconds,
                                                         bool threeState, QWidget *parent)
    : QWidget(parent)
    , m_onChanged(std::move(onChanged))
    , m_threeState(threeState)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_box = new QCheckBox(l10n.videoExportStartWithIntroTitle(), this);
    m_box->setTristate(threeState);
    // A missing value becomes the partial mark in three-state mode and plain unchecked otherwise.
    m_box->setCheckState(!value ? (threeState ? Qt::PartiallyChecked : Qt::Unchecked)
                                : (*value ? Qt::Checked : Qt::Unchecked));
    m_box->setEnabled(bool(m_onChanged));
    m_hint = new QLabel(hintText(l10n, value, introSeconds, threeState), this);
    m_hint->setWordWrap(true);
    m_hint->setForegroundRole(QPalette::PlaceholderText);
    m_hint->setContentsMargins(24, 0, 0, 0);
    layout->addWidget(m_box);
    layout->addWidget(m_hint);
    // Connected after the initial state is set, so building the widget does not call the action.
    connect(m_box, &QCheckBox::stateChanged, this, [this](int state) {
        if (!m_onChanged)
            return;
        if (state == Qt::PartiallyChecked)
            m_onChanged(m_threeState ? std::nullopt : std::optional<bool>(false));
        else
            m_onChanged(state == Qt::Checked);
    });
}

} // namespace quintrel

#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;

namespace quintrel {

class AppLocalizations;

// The export option that opens the video with an intro title. With the three-state flag (a day
// of sessions) the box also offers "no value", meaning each session follows its own layout.
// Without a change action the box is disabled.
class StartWithIntroTitleCheckbox final : public QWidget {
    Q_OBJECT
public:
    using ChangeAction = std::function<void(std::optional<bool>)>;

    StartWithIntroTitleCheckbox(const AppLocalizations &l10n, std::optional<bool> value, ChangeAction onChanged,
                                std::optional<int> introSeconds, bool threeState = false, QWidget *parent = nullptr);

    // The hint under the box for these inputs.
    static QString hintText(const AppLocalizations &l10n, std::optional<bool> value, std::optional<int> introSeconds,
                            bool threeState);

    QCheckBox *box() const { return m_box; }
    QLabel *hint() const { return m_hint; }

private:
    QCheckBox *m_box = nullptr;
    QLabel *m_hint = nullptr;
    ChangeAction m_onChanged;
    bool m_threeState = false;
};

} // namespace quintrel

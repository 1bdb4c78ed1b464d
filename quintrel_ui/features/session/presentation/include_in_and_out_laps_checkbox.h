#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;

namespace quintrel {

class AppLocalizations;

// The export option that keeps the in and out laps of a whole-video export: the box before its
// title, a hint below. Without a change action the box is disabled.
class IncludeInAndOutLapsCheckbox final : public QWidget {
    Q_OBJECT
public:
    using ChangeAction = std::function<void(bool)>;

    IncludeInAndOutLapsCheckbox(const AppLocalizations &l10n, bool value, ChangeAction onChanged,
                                std::optional<QString> hint = std::nullopt, QWidget *parent = nullptr);

    QCheckBox *box() const { return m_box; }
    QLabel *hint() const { return m_hint; }

private:
    QCheckBox *m_box = nullptr;
    QLabel *m_hint = nullptr;
    ChangeAction m_onChanged;
};

} // namespace quintrel

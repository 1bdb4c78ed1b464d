#pragma once

// The drop-down of the Language row: the system default (a globe) and the catalogue's
// languages (their flags), a saving state and the page's error line.

#include "quintrel_core/features/settings/domain/app_language_preference.h"

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;

namespace quintrel {

class AppLocalizations;
class DesktopSpinner;

// The picture of an option: the flag (aspect 1.5, outline border, rounded 2 px) or the globe.
QImage desktopLanguagePicture(AppLanguagePreference preference, QSize size);
// The option's name in the current language, followed by its own name where that differs, so
// that a user stuck in a language they cannot read still finds theirs.
QString desktopLanguageOptionLabel(AppLanguagePreference option, const AppLocalizations &l10n);

// Item data roles of the language field: each option's element key and its picture's, for
// automation and assistive tools that cannot reach a drop-down's items as widgets.
inline constexpr int desktopLanguageOptionKeyRole = Qt::UserRole + 1;
inline constexpr int desktopLanguageOptionVisualKeyRole = Qt::UserRole + 2;

class DesktopLanguagePreferenceControl final : public QWidget {
    Q_OBJECT
public:
    DesktopLanguagePreferenceControl(const AppLocalizations &l10n, std::function<void(AppLanguagePreference)> onChange,
        QWidget *parent = nullptr);

    // What the page reports: the language shown, whether it is saving, the error line.
    void setState(AppLanguagePreference preference, bool saving, const std::optional<QString> &error);
    QComboBox *field() const { return m_field; }
    // The option names and what assistive tools hear, in another language.
    void retranslate(const AppLocalizations &l10n);

private:
    std::function<void(AppLanguagePreference)> m_onChange;
    QComboBox *m_field;
    DesktopSpinner *m_saving;
    QLabel *m_error;
    QString m_savingText; // what assistive tools hear while a choice is being saved
    bool m_applying = false;
    bool m_isSaving = false;
};

} // namespace quintrel

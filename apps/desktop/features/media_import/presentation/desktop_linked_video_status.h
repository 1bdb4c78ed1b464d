#pragma once

#include "apps/desktop/features/session_video/session_video_footage_access.h"
#include "quintrel_core/platform/subscription.h"

#include <QtWidgets/QFrame>

#include <optional>

class QVBoxLayout;

namespace quintrel {

class AppLocalizations;
class DesktopSessionFootageService;
class DesktopSessionImport;
class LocalizationService;

// The title, description and icon of the linked-footage box for the missing groups' leading
// reason; a session with clips that play says that some files are unavailable instead, and one
// with nothing missing has no title and says it plays the files from their original place.
struct DesktopLinkedVideoStatusTexts {
    QString title;
    QString description;
    QString icon;
    bool operator==(const DesktopLinkedVideoStatusTexts &) const = default;
};
DesktopLinkedVideoStatusTexts desktopLinkedVideoStatusTexts(const SessionVideoResolution &resolution, const AppLocalizations &l10n);

// Why linked footage cannot be played, and the ways out: retry, locate, remove the link. While
// the importer works on the session it shows that import's progress instead of the buttons, and
// the importer's or the last locate's error below. Both services may be absent; present, they
// must outlive the box, which rebuilds on their notifications.
class DesktopLinkedVideoStatus final : public QFrame {
public:
    struct Inputs {
        DesktopSessionImport *importer = nullptr;
        DesktopSessionFootageService *footage = nullptr;
        SessionRecordingSummary session;
        SessionVideoResolution resolution;
        bool busy = false;
        SessionVideoLinkedFootageActions actions;
    };

    DesktopLinkedVideoStatus(Inputs inputs, LocalizationService &localization, QWidget *parent = nullptr);
    ~DesktopLinkedVideoStatus() override;

private:
    void rebuild();

    Inputs m_inputs;
    LocalizationService &m_localization;
    QVBoxLayout *m_column = nullptr;
    Subscription m_importerChanges;
    Subscription m_footageChanges;
};

} // namespace quintrel

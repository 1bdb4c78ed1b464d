#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "quintrel_core/features/updater/domain/desktop_update_track.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QCheckBox;

namespace quintrel {

class AppLocalizations;
class DesktopSettingRow;
class DesktopUpdater;
class DesktopUpdateTrackStore;

// The "Updates" row: a switch between the stable and the beta track. It always ends showing
// the track the updater uses, also after a change that was undone.
class DesktopUpdateTrackSection final : public QWidget {
    Q_OBJECT
public:
    using ShowMessage = std::function<void(const QString &)>; // the screen's message area; may be empty
    DesktopUpdateTrackSection(const AppLocalizations &l10n, DesktopUpdater &updater, DesktopUpdateTrackStore &store,
        ShowMessage showMessage, QWidget *parent = nullptr);
    ~DesktopUpdateTrackSection() override;

    QCoro::Task<> setBeta(bool beta);
    QCheckBox *betaSwitch() const { return m_switch; }
    void retranslate(const AppLocalizations &l10n);

private:
    void rebuild();

    HeldCatalogue m_l10n;
    DesktopUpdater &m_updater;
    DesktopUpdateTrackStore &m_store;
    ShowMessage m_showMessage;
    DesktopUpdateTrack m_track;
    bool m_busy = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QCheckBox *m_switch = nullptr;
    DesktopSettingRow *m_row = nullptr;
};

} // namespace quintrel

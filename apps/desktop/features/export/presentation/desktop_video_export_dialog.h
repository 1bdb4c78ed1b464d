#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/export/desktop_day_export_view_model.h"
#include "apps/desktop/features/export/desktop_session_export_view_model.h"

#include "quintrel_core/features/video_export/domain/session_video_export_job.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QShowEvent;
class QVBoxLayout;
class QWidget;

namespace quintrel {

class AppLocalizations;

// What the dialog needs beyond its view model; the export root binds these.
struct DesktopVideoExportDialogServices {
    std::function<QCoro::Task<bool>()> fastExportAvailable;
    // The save panel: title and suggested file name to the chosen path, none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>(QString title, QString suggestedName)> chooseSaveDestination;
    // The folder panel of a day export: title to the chosen folder, none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>(QString title)> chooseSaveFolder;
    std::function<SessionVideoExportJobText(const AppLocalizations &)> jobTexts;
    // The day-optimal explanation, given what is known of the prepared day-optimal lap.
    std::function<QCoro::Task<>(QWidget *parent, const AppLocalizations &, std::optional<DesktopDayOptimalExportSummary>)>
        showDayOptimalInfo;
};

// One session's video export: the scope list, the two options, the notes and the export action.
// It starts the view model's check and optimal-lap work on opening and disposes it on closing.
class DesktopVideoExportDialog final : public QDialog {
    Q_OBJECT
public:
    DesktopVideoExportDialog(const AppLocalizations &l10n, DesktopVideoExportDialogServices services,
                             std::shared_ptr<DesktopSessionExportViewModel> model, QWidget *parent = nullptr);
    // The day variant: its body is the day export scope section.
    DesktopVideoExportDialog(const AppLocalizations &l10n, DesktopVideoExportDialogServices services,
                             std::shared_ptr<DesktopDayExportViewModel> dayModel, QWidget *parent = nullptr);
    ~DesktopVideoExportDialog() override;

    DesktopSessionExportViewModel &model() const { return *m_model; }
    DesktopDayExportViewModel &dayModel() const { return *m_dayModel; }
    bool fastExportShown() const { return m_fastExport; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildFrame();
    void disposeModel();
    void rebuild();
    void refresh();
    void fitToContent();
    // Shares the height the screen leaves the scope list and the options; the dialog's height.
    int shareBodyRoom(int width, int wanted, int fittedHeight);
    int holdRoom(QWidget *part, int needed, int &room) const;
    static QString scopeListShape(QWidget *list);
    static void replaceScrolled(QScrollArea *scroll, QWidget *content);
    // The part of `next` in the place `part` has in `shown`, when it takes the keyboard.
    static QWidget *samePartIn(const QWidget &shown, const QWidget &part, const QWidget &next);
    static void holdRoomsOf(const QWidget *shown, QWidget *next);
    void syncMarkedRow();
    int markedRow() const;
    QWidget *buildScopeList(QWidget *parent);
    QWidget *buildChoices(QWidget *parent);
    void refreshFooterNotes();
    void addNote(QVBoxLayout *layout, const QString &key, const QString &text, bool error, bool busy);
    void markRow(int value);
    QCoro::Task<> exportVideo();
    QCoro::Task<> askFastExport();

    HeldCatalogue m_l10n;
    DesktopVideoExportDialogServices m_services;
    std::shared_ptr<DesktopSessionExportViewModel> m_model;
    std::shared_ptr<DesktopDayExportViewModel> m_dayModel;
    Subscription m_listening;
    QVBoxLayout *m_bodyHost = nullptr;
    QWidget *m_footerNotesHost = nullptr;
    QVBoxLayout *m_footerNotes = nullptr;
    int m_footerNotesRoom = 0;
    int m_choicesRoom = 0;
    // The options' share of the window the dialog opens over.
    int m_choicesCap = QWIDGETSIZE_MAX;
    QWidget *m_body = nullptr;
    QScrollArea *m_scopeScroll = nullptr;
    QScrollArea *m_choicesScroll = nullptr;
    QString m_scopeShape;
    QWidget *m_badge = nullptr;
    class QPushButton *m_exportButton = nullptr;
    bool m_fastExport = false;
    bool m_closed = false;
    bool m_shown = false;
};

// Opens the dialog modally; completes when it closes.
QCoro::Task<> showDesktopVideoExportDialog(QWidget *parent, const AppLocalizations &l10n,
                                           DesktopVideoExportDialogServices services,
                                           std::shared_ptr<DesktopSessionExportViewModel> model);
QCoro::Task<> showDesktopDayVideoExportDialog(QWidget *parent, const AppLocalizations &l10n,
                                              DesktopVideoExportDialogServices services,
                                              std::shared_ptr<DesktopDayExportViewModel> model);

} // namespace quintrel

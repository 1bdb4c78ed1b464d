#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "quintrel_core/features/session_import/domain/import_channel_mapping_apply.h"
#include "quintrel_core/features/session_import/presentation/session_import_item.h"

#include <QtWidgets/QDialog>

#include <QtCore/QPointer>

#include <functional>
#include <map>
#include <memory>

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class QWidget;

namespace quintrel {

class AppLocalizations;
class DesktopElidedLabel;
class DesktopKeptParts;

// Chooses, per channel target, which logged channel feeds it. Every change is reported at once
// and stays on the item; there is nothing to cancel.
class DesktopImportChannelMappingDialog final : public QDialog {
    Q_OBJECT
public:
    using MappingChanged = std::function<void(const ImportChannelMapping &)>;

    DesktopImportChannelMappingDialog(const SessionImportItem &item, MappingChanged onMappingChanged,
                                      const AppLocalizations &l10n, QWidget *parent = nullptr);
    ~DesktopImportChannelMappingDialog() override;

    // Targets in dialog order: by group, then by target.
    static const QList<ImportChannelTarget> &targets();

    const ImportChannelMapping &mapping() const { return m_mapping; }
    ImportChannelTarget selected() const { return m_selected; }
    const QList<ImportWarning> &losses() const { return m_losses; }
    void selectTarget(ImportChannelTarget target);

private:
    enum class Choice { automatic, notMapped };
    using ChoiceValue = std::variant<Choice, ImportChannelSourceRef>;

    // A target's row in the targets pane; its warning icon exists only while it has a count.
    struct TargetTile {
        QPushButton *tile = nullptr;
        QHBoxLayout *row = nullptr;
        DesktopElidedLabel *title = nullptr;
        DesktopElidedLabel *subtitle = nullptr;
        QPointer<QLabel> outOfRange;
    };
    struct SourceOption {
        QPointer<QRadioButton> radio;
        ChoiceValue value;
    };

    void applyMapping(ImportChannelMapping mapping);
    void measureLosses();
    void showState();
    void showLosses();
    void buildTargets();
    void showTargets();
    void showSources();
    QWidget *makeSources(ImportChannelTarget target);
    ChoiceValue choiceOf(ImportChannelTarget target) const;
    void choose(const ChoiceValue &choice);

    const SessionImportItem &m_item;
    MappingChanged m_onMappingChanged;
    HeldCatalogue m_l10n;
    ImportChannelMapping m_mapping;
    ImportChannelTarget m_selected;
    ImportOutOfRangeCounts m_rejected;
    QList<ImportWarning> m_losses;

    QWidget *m_lossNotice = nullptr;
    QVBoxLayout *m_lossLines = nullptr;
    QWidget *m_targetList = nullptr;
    QWidget *m_sourcesHost = nullptr;
    QPushButton *m_reset = nullptr;
    std::unique_ptr<DesktopKeptParts> m_lossParts;
    std::unique_ptr<DesktopKeptParts> m_sourceParts;
    std::map<ImportChannelTarget, TargetTile> m_tiles;
    // The radio buttons of the sources list now shown, with what each chooses.
    QList<SourceOption> m_options;
    QPointer<QButtonGroup> m_optionGroup;
    // Set while the radio buttons are brought in line with the mapping, so that is no choice.
    bool m_showing = false;
};

// Logs the opening, shows the dialog modally and returns when it closes.
void showDesktopImportChannelMappingDialog(QWidget *parent, const SessionImportItem &item,
                                           DesktopImportChannelMappingDialog::MappingChanged onMappingChanged,
                                           const AppLocalizations &l10n);

} // namespace quintrel

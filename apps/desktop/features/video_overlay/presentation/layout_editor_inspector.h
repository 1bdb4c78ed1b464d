#pragma once

#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QLocale>
#include <QtCore/QSizeF>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;

namespace quintrel {

class DesktopKeptParts;
class LocalizationService;
class VideoLayoutEditorViewModel;
struct SessionVideoLayoutWidget;

// A number in percent, typed in the user's locale (decimal comma, the language's own digits) or
// in the plain form ("21.5"). It commits only when focus leaves it (Enter removes focus) and
// reports a change only when the committed number, clamped to 0..100 and read back from its
// two-decimal text, differs from its value. Text that is not a number puts the value back and is
// reported, for the panel to say so.
class LayoutEditorPercentField final : public QLineEdit {
    Q_OBJECT
public:
    LayoutEditorPercentField(const QString &longLabel, double value, std::function<void(double)> onChange,
        QWidget *parent = nullptr);

    double value() const { return m_value; }
    // Shown at once unless the field is being typed into.
    void setValue(double value);
    static QString format(double value, const QLocale &locale);
    // The number typed in the language's own form or in the plain one ("21.5"); none for
    // anything else.
    static std::optional<double> parse(const QString &text, const QLocale &locale);

Q_SIGNALS:
    // Each commit ends in one of them: the text was a number, or it was not and the value is back.
    void numberTaken();
    void numberRejected();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showValue();
    void commit(const QLocale &locale);

    double m_value;
    std::function<void(double)> m_onChange;
    QLocale m_locale;
    std::optional<QLocale> m_focusLocale;
    QString m_focusText;
};

// The editor's side panel: the layout's elements, the selection's geometry, stacking, visibility,
// label, background and kind settings, and the add menus. It changes the layout only through the
// edit operations it is given, so each change is one undo step. After every model change and
// language switch (once per loop turn) it changes what changed and keeps its widgets, so a
// slider being dragged, a field being typed into and the keyboard focus stay where they are.
class LayoutEditorInspector final : public QWidget {
    Q_OBJECT
public:
    struct Edits {
        std::function<void(const std::function<void()> &)> mutate;
        std::function<void()> begin;
        std::function<void(const std::function<void()> &)> update;
        std::function<void()> end;
    };
    using ChannelNamePrompt = std::function<QCoro::Task<std::optional<QString>>(QWidget *parent)>;

    LayoutEditorInspector(std::shared_ptr<VideoLayoutEditorViewModel> model, const LocalizationService &localization,
        Edits edits, QWidget *parent = nullptr);
    ~LayoutEditorInspector() override;

    // Default: the modal channel name dialog.
    void setChannelNamePrompt(ChannelNamePrompt prompt) { m_askChannelName = std::move(prompt); }
    // Brings the panel up to the model now (tests; the model's changes schedule it).
    void refresh();

private:
    QSizeF frameSize() const;
    void scheduleRefresh();
    void showLayers(DesktopKeptParts &parts);
    void showSelection(DesktopKeptParts &parts, const SessionVideoLayoutWidget &widget);
    void showKindSettings(DesktopKeptParts &parts, const SessionVideoLayoutWidget &widget);
    void showTrackDateSettings(DesktopKeptParts &parts, const SessionVideoLayoutWidget &widget);
    void showIntroTitleSettings(DesktopKeptParts &parts, const SessionVideoLayoutWidget &widget);
    void showCameraSettings(DesktopKeptParts &parts, const SessionVideoLayoutWidget &widget);
    void showAddSection(DesktopKeptParts &parts);
    void setSelectionGeometry(int axis, double percent);
    QCoro::Task<void> addOtherChannel();

    std::shared_ptr<VideoLayoutEditorViewModel> m_model;
    const LocalizationService &m_localization;
    Edits m_edits;
    ChannelNamePrompt m_askChannelName;
    Subscription m_listening;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    std::unique_ptr<DesktopKeptParts> m_parts;
    bool m_refreshScheduled = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel

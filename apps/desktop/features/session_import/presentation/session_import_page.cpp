#include "apps/desktop/features/session_import/presentation/session_import_page.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {
namespace {

void importPageStartDetached(QCoro::Task<> task)
{
    [](QCoro::Task<> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task));
}

QLabel *importPageText(const QString &text, DesktopTextRole role, QWidget *parent, bool centred = true)
{
    auto *label = new QLabel(text, parent);
    label->setFont(DesktopTheme::font(role));
    label->setWordWrap(true);
    if (centred)
        label->setAlignment(Qt::AlignHCenter);
    return label;
}

QWidget *importPageCentred(QWidget *parent, QVBoxLayout *&column)
{
    auto *view = new QWidget(parent);
    column = new QVBoxLayout(view);
    column->addStretch(1);
    column->setSpacing(16);
    return view;
}

} // namespace

SessionImportPage::SessionImportPage(SessionImportController *controller, LocalizationService *localization,
                                     QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_localization(localization)
{
    setObjectName(QStringLiteral("desktop-session-import-page"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(24, 24, 24, 24);
    m_controller->reset();
    // Rebuilt on the next loop turn: the notification may come from a button of the old body.
    m_changes = m_controller->addListener([this, alive = std::weak_ptr<bool>(m_alive)] {
        QTimer::singleShot(0, this, [this, alive] {
            if (!alive.expired())
                rebuild();
        });
    });
    rebuild();
}

SessionImportPage::~SessionImportPage() = default;

QString SessionImportPage::importButtonText(const AppLocalizations &l10n, int importTotal, qsizetype itemCount)
{
    if (importTotal == 0)
        return l10n.sessionImportConfirm();
    if (importTotal == itemCount)
        return l10n.sessionImportConfirmCount(importTotal);
    return l10n.sessionImportConfirmCountOfTotal(importTotal, static_cast<int>(itemCount));
}

QString SessionImportPage::errorText(const AppLocalizations &l10n, const SessionImportController &controller)
{
    if (!controller.errorKind())
        return l10n.sessionImportFailed();
    switch (*controller.errorKind()) {
    case SessionImportErrorKind::noImportableSessions:
        return l10n.sessionImportNoSessions();
    case SessionImportErrorKind::readFailed:
        return l10n.sessionImportReadFailed();
    case SessionImportErrorKind::importFailed:
        return l10n.sessionImportFailedAfter(controller.importedCount(), controller.importTotal());
    }
    return l10n.sessionImportFailed();
}

void SessionImportPage::rebuild()
{
    if (m_body) {
        m_layout->removeWidget(m_body);
        m_body->deleteLater();
    }
    const auto &l10n = m_localization->l10n();
    switch (m_controller->phase()) {
    case SessionImportPhase::idle:
        m_body = introView();
        break;
    case SessionImportPhase::loading:
        m_body = progressView(l10n.sessionImportAnalyzing());
        break;
    case SessionImportPhase::review:
        m_body = reviewView();
        break;
    case SessionImportPhase::importing:
        m_body = progressView(l10n.sessionImportImporting());
        break;
    case SessionImportPhase::complete:
        m_body = finalView(true);
        break;
    case SessionImportPhase::failed:
        m_body = finalView(false);
        break;
    }
    m_layout->addWidget(m_body);
}

QWidget *SessionImportPage::introView()
{
    const auto &l10n = m_localization->l10n();
    QVBoxLayout *column = nullptr;
    auto *view = importPageCentred(this, column);
    view->setObjectName(QStringLiteral("desktop-session-import-intro"));
    auto *icon = new QLabel(view);
    icon->setPixmap(desktopIcon(QStringLiteral("download"), palette().color(QPalette::WindowText), 48).pixmap(48, 48));
    icon->setAlignment(Qt::AlignHCenter);
    column->addWidget(icon);
    column->addWidget(importPageText(l10n.sessionImportPickHint(), DesktopTextRole::bodyLarge, view));
    auto *choose = new QPushButton(desktopIcon(QStringLiteral("folder_open"), palette().color(QPalette::ButtonText), 16),
                                   l10n.sessionImportChooseFiles(), view);
    choose->setObjectName(QStringLiteral("desktop-session-import-choose-files"));
    setDesktopButtonVariant(choose, "filled");
    connect(choose, &QPushButton::clicked, this, [this] { importPageStartDetached(m_controller->pickAndAnalyze()); });
    column->addWidget(choose, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget *SessionImportPage::progressView(const QString &message)
{
    QVBoxLayout *column = nullptr;
    auto *view = importPageCentred(this, column);
    view->setObjectName(QStringLiteral("desktop-session-import-progress"));
    column->addWidget(new DesktopSpinner(32, 3, view), 0, Qt::AlignHCenter);
    column->addWidget(importPageText(message, DesktopTextRole::bodyLarge, view));
    column->addStretch(1);
    return view;
}

QWidget *SessionImportPage::itemCard(qsizetype index, const SessionImportItem &item, bool several)
{
    const auto &l10n = m_localization->l10n();
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("desktop-session-import-card-%1").arg(index));
    card->setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(card);
    const auto &session = *item.session;
    const QString title = session.metadata.sourceFiles.isEmpty() ? importSourceAppLabel(session.sourceApp)
                                                                 : session.metadata.sourceFiles.join(QStringLiteral(", "));
    column->addWidget(importPageText(title, DesktopTextRole::titleMedium, card, false));
    QString facts = importSourceAppLabel(session.sourceApp);
    if (const auto start = item.startedAt())
        facts += QStringLiteral(" · ") + QLocale().toString(*start, QLocale::ShortFormat);
    if (item.trackMatch.selected && item.track && item.track->selectionId() == item.trackMatch.selected->track.selectionId())
        facts += QStringLiteral(" · %1 %2").arg(l10n.sessionImportLapsLabel()).arg(item.trackMatch.selected->laps);
    column->addWidget(importPageText(facts, DesktopTextRole::bodyMedium, card, false));
    if (!item.startedAt())
        column->addWidget(importPageText(l10n.sessionImportStartTimeUnknown(), DesktopTextRole::bodyMedium, card, false));

    // Ranked candidates first, then the rest of the catalogue.
    auto *tracks = new QComboBox(card);
    tracks->setObjectName(QStringLiteral("desktop-session-import-track-%1").arg(index));
    std::vector<TestTrack> choices;
    QStringList seen;
    for (const auto &candidate : item.trackMatch.candidates) {
        choices.push_back(candidate.track);
        seen.append(candidate.track.selectionId());
    }
    for (const auto &track : m_controller->tracks()) {
        if (!seen.contains(track.selectionId()))
            choices.push_back(track);
    }
    tracks->addItem(l10n.sessionImportNoTrackMatch());
    int current = 0;
    for (size_t i = 0; i < choices.size(); ++i) {
        tracks->addItem(choices[i].displayName());
        if (item.track && item.track->selectionId() == choices[i].selectionId())
            current = static_cast<int>(i) + 1;
    }
    tracks->setCurrentIndex(current);
    connect(tracks, &QComboBox::activated, this, [this, index, choices](int row) {
        if (row > 0)
            m_controller->selectTrack(index, choices[static_cast<size_t>(row - 1)]);
    });
    column->addWidget(tracks);

    if (item.duplicate) {
        column->addWidget(importPageText(*item.duplicate == ImportDuplicateMatch::batch ? l10n.sessionImportDuplicateInBatch()
                                                                                       : l10n.sessionImportDuplicateExisting(),
                                         DesktopTextRole::bodyMedium, card, false));
    }
    if (several || item.duplicate) {
        auto *include = new QCheckBox(l10n.sessionImportIncludeSession(), card);
        include->setObjectName(QStringLiteral("desktop-session-import-include-%1").arg(index));
        include->setChecked(item.included);
        connect(include, &QCheckBox::toggled, this, [this, index](bool on) { m_controller->setIncluded(index, on); });
        column->addWidget(include);
    }
    return card;
}

QWidget *SessionImportPage::reviewView()
{
    const auto &l10n = m_localization->l10n();
    auto *view = new QWidget(this);
    view->setObjectName(QStringLiteral("desktop-session-import-review"));
    auto *outer = new QVBoxLayout(view);
    auto *scroll = new QScrollArea(view);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget(scroll);
    auto *column = new QVBoxLayout(list);
    column->setSpacing(12);

    if (!m_controller->cars().isEmpty()) {
        auto *cars = new QComboBox(list);
        cars->setObjectName(QStringLiteral("desktop-session-import-car"));
        cars->setToolTip(l10n.sessionImportCarLabel());
        const auto garage = m_controller->cars();
        for (const auto &car : garage) {
            cars->addItem(car.name);
            if (m_controller->selectedCar() && m_controller->selectedCar()->id == car.id)
                cars->setCurrentIndex(cars->count() - 1);
        }
        connect(cars, &QComboBox::activated, this, [this, garage](int row) { m_controller->selectCar(garage[row]); });
        column->addWidget(importPageText(l10n.sessionImportCarLabel(), DesktopTextRole::labelLarge, list, false));
        column->addWidget(cars);
    }
    const auto &items = m_controller->items();
    for (qsizetype i = 0; i < items.size(); ++i)
        column->addWidget(itemCard(i, *items[i], items.size() > 1));
    if (!m_controller->warnings().isEmpty()) {
        QStringList lines;
        for (const auto &warning : m_controller->warnings())
            lines.append(QStringLiteral("• ") + importWarningText(warning, l10n));
        auto *warnings = importPageText(lines.join(QLatin1Char('\n')), DesktopTextRole::bodyMedium, list, false);
        warnings->setObjectName(QStringLiteral("desktop-session-import-warnings"));
        column->addWidget(warnings);
    }
    column->addStretch(1);
    scroll->setWidget(list);
    outer->addWidget(scroll, 1);

    auto *confirm = new QPushButton(importButtonText(l10n, m_controller->importTotal(), items.size()), view);
    confirm->setObjectName(QStringLiteral("desktop-session-import-confirm"));
    setDesktopButtonVariant(confirm, "filled");
    confirm->setEnabled(m_controller->canImport());
    connect(confirm, &QPushButton::clicked, this, [this] { importPageStartDetached(m_controller->importAll()); });
    outer->addWidget(confirm);
    return view;
}

QWidget *SessionImportPage::finalView(bool success)
{
    const auto &l10n = m_localization->l10n();
    QVBoxLayout *column = nullptr;
    auto *view = importPageCentred(this, column);
    view->setObjectName(success ? QStringLiteral("desktop-session-import-complete")
                                : QStringLiteral("desktop-session-import-failed"));
    const QColor tone = success ? palette().color(QPalette::WindowText) : QColor::fromRgba(DesktopColors::error);
    auto *icon = new QLabel(view);
    icon->setPixmap(desktopIcon(success ? QStringLiteral("check_circle") : QStringLiteral("error"), tone, 48).pixmap(48, 48));
    icon->setAlignment(Qt::AlignHCenter);
    column->addWidget(icon);
    column->addWidget(importPageText(success ? l10n.sessionImportComplete() : errorText(l10n, *m_controller),
                                     DesktopTextRole::titleMedium, view));
    auto *action = new QPushButton(success ? l10n.sessionImportDoneAction() : l10n.sessionImportTryAgain(), view);
    action->setObjectName(success ? QStringLiteral("desktop-session-import-done")
                                  : QStringLiteral("desktop-session-import-try-again"));
    setDesktopButtonVariant(action, success ? "filled" : "outlined");
    if (success)
        connect(action, &QPushButton::clicked, this, &SessionImportPage::doneRequested);
    else
        connect(action, &QPushButton::clicked, this, [this] { importPageStartDetached(m_controller->pickAndAnalyze()); });
    column->addWidget(action, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

} // namespace quintrel

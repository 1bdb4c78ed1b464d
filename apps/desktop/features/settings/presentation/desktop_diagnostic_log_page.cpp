/*
 * Shows the diagnostic log as a page and supplies the clipboard helpers that other settings use as
 * well. The page builds its header, verbosity band and frame once; later changes go through
 * scheduleRebuild, which merges them into one refreshEntries on the event loop. That takes a
 * snapshot of the log, or the frozen one while live is off, and hands it to DiagnosticEntryList,
 * which creates widgets only for the rows near the view. Log text is passed through
 * redactedDiagnosticText before it reaches copyTextToClipboard. Posted calls and coroutines check
 * m_alive before they touch the page again.
 */
#include "apps/desktop/features/settings/presentation/desktop_diagnostic_log_page.h"

#include "quintrel_core/platform/start_detached.h"

#include "apps/desktop/shell/desktop_selection_area.h"
#include "apps/desktop/theme/desktop_scroll_behavior.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_accessible_factory.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"
#include "apps/desktop/widgets/desktop_wrap_row.h"

#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/platform/logging/diagnostic_text_redaction.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtGui/QClipboard>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quintrel {

namespace {

// The order is that of the combo box: its index is used directly to look up the verbosity, and
// showVerbosity maps back the same way.
constexpr std::array<DiagnosticLogVerbosity, 4> kDiagnosticVerbosities
    = {DiagnosticLogVerbosity::warning, DiagnosticLogVerbosity::info, DiagnosticLogVerbosity::debug, DiagnosticLogVerbosity::trace};

QString diagnosticVerbosityLabel(const AppLocalizations &l10n, DiagnosticLogVerbosity verbosity)
{
    // There is no default branch, so a compiler can warn about a new enumerator. trace leaves the
    // switch to reach the final return, which gives each path a value.
    switch (verbosity) {
    case DiagnosticLogVerbosity::warning:
        return l10n.diagnosticLogLevelWarning();
    case DiagnosticLogVerbosity::info:
        return l10n.diagnosticLogLevelInfo();
    case DiagnosticLogVerbosity::debug:
        return l10n.diagnosticLogLevelDebug();
    case DiagnosticLogVerbosity::trace:
        break;
    }
    return l10n.diagnosticLogLevelTrace();
}

QRgb diagnosticLevelColor(DiagnosticLogLevel level)
{
    switch (level) {
    case DiagnosticLogLevel::error:
        return DesktopColors::error;
    case DiagnosticLogLevel::warning:
        return DesktopColors::tertiary;
    case DiagnosticLogLevel::info:
        return DesktopColors::onSurface;
    case DiagnosticLogLevel::debug:
    case DiagnosticLogLevel::trace:
        break;
    }
    return DesktopColors::onSurfaceVariant;
}

// Entries are set at 12 px, a size below the theme's small body text.
QFont diagnosticEntryFont()
{
    QFont font = DesktopTheme::font(DesktopTextRole::bodySmall);
    // Scales in proportion instead of setting pixels: a theme size of 14 set at 10.5 points
    // becomes 9 points. The theme font must be sized in points, as pointSizeF() is -1 for one
    // sized in pixels.
    font.setPointSizeF(font.pointSizeF() * 12 / DesktopTheme::textStyle(DesktopTextRole::bodySmall).size);
    return font;
}

// One entry: its text can be selected and copied; a plain click (no selection) copies it whole.
// Assistive tools meet it as a button whose press copies.
class DiagnosticEntryRow final : public QLabel {
public:
    DiagnosticEntryRow(const DiagnosticLogEntry &entry, std::function<void()> onTap, QWidget *parent)
        : QLabel(parent)
        , m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("diagnostic-log-entry-") + QString::number(entry.timestampUs));
        setAccessibleName(entry.formatted());
        setWordWrap(true);
        setTextFormat(Qt::RichText);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setCursor(Qt::PointingHandCursor);
        setContentsMargins(0, 3, 0, 3);
        const QString mono = QString::fromLatin1(DesktopTheme::monospaceFamily);
        // The two spaces after a part stay inside its span, in its face; the entry's own texts
        // are escaped, so markup or entities in a message read as written.
        const QString gap = QStringLiteral("&nbsp;&nbsp;");
        // All five values are filled in by one arg() call, so a "%1" inside a log message is not
        // taken for a placeholder. after is inserted unescaped because it carries markup; pass it
        // nothing that comes from an entry.
        auto span = [&](const QString &text, QRgb color, bool monospace, bool bold = false, const QString &after = {}) {
            return QStringLiteral("<span style=\"color:%1;%2%3\">%4%5</span>")
                .arg(DesktopColors::of(color).name(), monospace ? QStringLiteral("font-family:'%1';").arg(mono) : QString(),
                    bold ? QStringLiteral("font-weight:bold;") : QString(), text.toHtmlEscaped(), after);
        };
        QString html = span(diagnosticEntryTime(entry.timestampUs), DesktopColors::onSurfaceVariant, true, false, gap)
            + span(label(entry.level), diagnosticLevelColor(entry.level), true, true, gap)
            + span(entry.scope, DesktopColors::primary, true, false, gap)
            + span(entry.message, DesktopColors::onSurface, false);
        // The message has no gap of its own, so the gap is added here and an entry without fields
        // ends cleanly after its message.
        if (const auto fields = entry.formattedFields())
            html += gap + span(*fields, DesktopColors::onSurfaceVariant, true);
        setText(html);
        setFont(diagnosticEntryFont());
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // Kept in global coordinates, so the distance measured on release stays right even if the
        // row moves under the pointer as new entries come in.
        if (event->button() == Qt::LeftButton)
            m_pressedAt = event->globalPosition();
        QLabel::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The label handles the release first, so that hasSelectedText() below speaks of the
        // finished selection. Without a recorded press the movement counts as no drag.
        QLabel::mouseReleaseEvent(event);
        // A drag leaves what it selected, here or across entries, for Ctrl+C or the menu's Copy.
        const bool dragged = m_pressedAt
            && (event->globalPosition() - *m_pressedAt).manhattanLength() >= QApplication::startDragDistance();
        m_pressedAt.reset();
        // With a drag distance of 10, a press at (100, 100) released at (104, 103) has moved 7 and
        // copies the entry; one released at (108, 105) has moved 13 and does not. Selected text
        // also prevents the copy, so a click cannot replace what the user means to copy.
        if (event->button() == Qt::LeftButton && m_onTap && !hasSelectedText() && !dragged)
            m_onTap();
    }

public:
    // The way in for assistive tools: it runs the same action as a plain click, without the checks
    // for a drag or a selection.
    void press() const
    {
        if (m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
    std::optional<QPointF> m_pressedAt;
};

// Presents a row as a button with a single action.
class DiagnosticEntryRowAccessible final : public QAccessibleWidget {
public:
    explicit DiagnosticEntryRowAccessible(DiagnosticEntryRow *row)
        : QAccessibleWidget(row, QAccessible::Button)
    {
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override
    {
        // The cast holds because the constructor accepts only a DiagnosticEntryRow. Other action
        // names are ignored.
        if (action == pressAction())
            static_cast<DiagnosticEntryRow *>(widget())->press();
    }
};

} // namespace

// The entries in a scroll area, newest first, of which only the rows in view (and a few lines
// around them) are built: a row not built is as high as it was when last built at this width,
// else one line. New entries are taken in place, so the rows already built (and a selection in
// them) stay.
class DiagnosticEntryList final : public QWidget {
public:
    using Entries = std::shared_ptr<const std::vector<DiagnosticLogEntry>>; // oldest first
    using MakeRow = std::function<QWidget *(const DiagnosticLogEntry &entry, QWidget *parent)>;

    // onScrolled hears the user's scrolling, not the list's own return to where it was.
    DiagnosticEntryList(Entries entries, MakeRow make, std::function<void(int)> onScrolled, QScrollArea &area)
        : QWidget(&area)
        , m_entries(std::move(entries))
        , m_make(std::move(make))
        , m_onScrolled(std::move(onScrolled))
        , m_area(area)
        , m_heights(m_entries->size(), 0)
        , m_lineHeight(QFontMetrics(diagnosticEntryFont()).lineSpacing() + 6)
    {
        // The viewport is watched, not the list, because the list sets its own size from the
        // viewport's width.
        area.viewport()->installEventFilter(this);
        // Rows are placed before the page hears of the scrolling, so the newly exposed part is
        // filled even if the page does nothing.
        connect(area.verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
            place();
            if (m_onScrolled)
                m_onScrolled(value);
        });
    }

    // Entries newer than the newest shown come in at the top; older ones past the end (a higher
    // limit) or gone from it (a sliding limit) change only the end. Anything else starts afresh.
    void setEntries(Entries entries)
    {
        // shift is the number of entries that arrived above the newest one shown so far. Showing
        // A, B, C and given B, C, D, E, it finds C at index 1 of 4 and gets 4 - 1 - 1 = 2, so C
        // moves from row 0 to row 2, while A would land on row 4 and is dropped. If the newest is
        // not found, shift stays empty.
        const std::size_t count = entries->size();
        std::optional<std::size_t> shift;
        if (!m_entries->empty()) {
            const DiagnosticLogEntry &newest = m_entries->back();
            for (std::size_t j = count; j-- > 0;) {
                if ((*entries)[j] == newest) {
                    shift = count - 1 - j;
                    break;
                }
            }
        }
        std::vector<int> heights(count, 0);
        std::map<std::size_t, QWidget *> built;
        // A kept row keeps its widget and only gets a new key; the rest are deleted here because
        // nothing refers to them afterwards.
        for (const auto &[row, widget] : m_built) {
            if (shift && row + *shift < count)
                built.emplace(row + *shift, widget);
            else
                delete widget;
        }
        // Measured heights move with their rows, so known rows need not be measured again and the
        // total height stays close to the truth.
        if (shift) {
            for (std::size_t row = 0; row < m_heights.size() && row + *shift < count; ++row)
                heights[row + *shift] = m_heights[row];
        }
        // All three change before place() runs: m_heights and m_entries must have the same length,
        // and the keys of m_built must be rows of the new list.
        m_entries = std::move(entries);
        m_heights = std::move(heights);
        m_built = std::move(built);
        place();
    }

    void place()
    {
        // Placing can resize the list, which can move the scroll bar or change the viewport and so
        // call this again. The inner call only leaves a note; running it at once would alter
        // m_built in the middle of the outer pass.
        if (std::exchange(m_placing, true)) {
            m_placeAgain = true;
            return;
        }
        // Repeats until a pass has caused no further request, so the last placement matches the
        // final width and scroll position.
        do {
            m_placeAgain = false;
            placeOnce();
        } while (m_placeAgain);
        m_placing = false;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The constructor places nothing, so the first rows come from the viewport being shown or
        // resized. The events are only observed: returning false lets the viewport handle them as
        // usual.
        if (watched == m_area.viewport()) {
            if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
                place();
            return false;
        }
        return false;
    }

private:
    // Goes through all entries to add up the heights, but creates and measures widgets only for
    // rows near the view.
    void placeOnce()
    {
        const int width = m_area.viewport()->width();
        // Wrapped text has another height at another width, so a change discards every
        // measurement. m_width starts at -1, which makes the first pass take this branch too.
        if (width != m_width) {
            std::fill(m_heights.begin(), m_heights.end(), 0);
            m_width = width;
        }
        const int top = m_area.verticalScrollBar()->value();
        const int bottom = top + m_area.viewport()->height();
        // With a line height of 20, a scroll value of 1000 and a viewport 400 high, rows that
        // reach into 920 to 1480 are built.
        const int around = 4 * m_lineHeight;
        std::map<std::size_t, QWidget *> built;
        int y = 0;
        for (std::size_t i = 0; i < m_heights.size(); ++i) {
            int height = m_heights[i] > 0 ? m_heights[i] : m_lineHeight;
            if (y + height > top - around && y < bottom + around) {
                QWidget *row = nullptr;
                // A reused row is taken out of m_built, so what remains there after the loop is
                // just the rows that have left the range.
                if (const auto it = m_built.find(i); it != m_built.end()) {
                    row = it->second;
                    m_built.erase(it);
                } else {
                    // Row i is entry n - 1 - i: the newest at the top.
                    row = m_make((*m_entries)[m_entries->size() - 1 - i], this);
                }
                // Measured once per width. At least 1 is stored, because 0 stands for not measured
                // and would cause a new measurement on each pass.
                if (m_heights[i] <= 0) {
                    const int measured = row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
                    height = m_heights[i] = std::max(measured, 1);
                }
                row->setGeometry(0, y, width, height);
                // A child added to a parent that is already visible stays hidden until it is
                // shown.
                row->show();
                built.emplace(i, row);
            }
            // Uses the height just measured instead of the guess, so the rows below already take
            // their right place in this pass.
            y += height;
        }
        for (const auto &[index, row] : m_built)
            delete row;
        m_built = std::move(built);
        // The list's size gives the scroll bar its range. Resizing may lead back into place(),
        // which then asks for another pass.
        if (size() != QSize(width, y))
            resize(width, y);
    }

    Entries m_entries;
    MakeRow m_make;
    std::function<void(int)> m_onScrolled;
    // Also the list's parent, so the reference is valid as long as the list is.
    QScrollArea &m_area;
    std::vector<int> m_heights; // 0: not measured at this width
    // The guess for an unmeasured row: one line of the entry font plus 6, which matches the 3 px
    // margins above and below in DiagnosticEntryRow.
    int m_lineHeight;
    int m_width = -1;
    // Keyed by row, counted from the newest, not by position in m_entries; the keys have to be
    // moved whenever entries come in on top.
    std::map<std::size_t, QWidget *> m_built;
    bool m_placing = false;
    bool m_placeAgain = false;
};

namespace {

// A path-name character: a folder name only counts where it stands whole.
bool isPathNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.' || c == u'~' || c == u'@' || c == u'+';
}

// Replaces each whole occurrence of the folder (itself or a path below it) by the placeholder.
QString hideFolder(const QString &text, QString folder, const QString &placeholder)
{
    // Trailing slashes go, so "/home/u/" is matched as "/home/u". The root folder keeps its one
    // slash and is turned away below, as it would match in nearly every path; an empty or relative
    // name is turned away too.
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    if (folder.size() < 2 || !folder.startsWith(u'/'))
        return text;
    QString out;
    qsizetype from = 0;
    // With the folder "/home/u" and the placeholder "~", "/home/u/a /home/u2" becomes "~/a
    // /home/u2": the first match is followed by a slash, the second by a name character. from
    // marks the end of the last replaced match, and text up to there is already in out.
    for (qsizetype at = text.indexOf(folder); at >= 0; at = text.indexOf(folder, at + 1)) {
        // The search resumes one character further on, so it can meet a match that overlaps one
        // already replaced.
        if (at < from)
            continue;
        const qsizetype end = at + folder.size();
        const bool startsWhole = at == 0 || !isPathNameChar(text[at - 1]);
        const bool endsWhole = end == text.size() || !isPathNameChar(text[end]);
        if (!startsWhole || !endsWhole)
            continue;
        out += QStringView(text).mid(from, at - from);
        out += placeholder;
        from = end;
    }
    // A replacement sets from to at least 2, so 0 means that nothing was replaced.
    if (from == 0)
        return text;
    out += QStringView(text).mid(from);
    return out;
}

} // namespace

QString redactedDiagnosticText(const QString &text, const DiagnosticCopyFolders &folders)
{
    // The support folder usually lies in the home folder: the longer name goes first.
    QString hidden = hideFolder(text, folders.support, QStringLiteral("<support folder>"));
    // With home "/home/u" and support "/home/u/.local/app", doing this first would leave
    // "~/.local/app", which the support folder's name no longer matches.
    hidden = hideFolder(hidden, folders.home, QStringLiteral("~"));
    // A backend error's body ends where its line ends, never at the end of the whole log.
    QStringList lines = hidden.split(u'\n');
    for (QString &line : lines)
        line = redactBackendErrors(line);
    return lines.join(u'\n');
}

namespace {

// A type of its own, so that the errorType in the failure log tells it apart from a clipboard that
// did not keep the text.
struct NullClipboard final : std::runtime_error {
    NullClipboard() : std::runtime_error("no clipboard") {}
};

// QClipboard::setText reports nothing, so the write is read back.
struct ClipboardNotUpdated final : std::runtime_error {
    ClipboardNotUpdated() : std::runtime_error("the clipboard did not take the text") {}
};

void writeSystemClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        throw NullClipboard();
    clipboard->setText(text);
    if (clipboard->text() != text)
        throw ClipboardNotUpdated();
}

} // namespace

// Whatever the writer throws ends here as a warning, the failure message and a false result. An
// empty write means the system clipboard. The text is written exactly as given, so log text has to
// come through copyDiagnosticLogText.
bool copyTextToClipboard(const QString &text, const QString &success, const QString &failure,
    const std::function<void(const QString &)> &showMessage, const QString &operation, const ClipboardWriter &write)
{
    try {
        (write ? write : ClipboardWriter(writeSystemClipboard))(text);
    } catch (...) {
        // The text may hold a key: only its length is logged.
        logbridge::write(LogLevel::warning, QStringLiteral("diagnostic_log"), QStringLiteral("Diagnostic log clipboard write failed."),
            {{"operation", operation}, {"errorType", logbridge::failureTypeName(std::current_exception())},
                {"chars", text.size()}});
        if (showMessage)
            showMessage(failure);
        return false;
    }
    // Outside the try block, so an exception from showing the message is not reported as a failed
    // write.
    if (showMessage)
        showMessage(success);
    return true;
}

bool copyDiagnosticLogText(const QString &text, const DiagnosticCopyFolders &folders, const QString &success,
    const QString &failure, const std::function<void(const QString &)> &showMessage, const QString &operation,
    const ClipboardWriter &write)
{
    // Redaction happens before the write, so the length logged on failure is that of the redacted
    // text.
    return copyTextToClipboard(redactedDiagnosticText(text, folders), success, failure, showMessage, operation, write);
}

QString diagnosticEntryTime(qint64 timestampUs)
{
    // Microseconds are cut to milliseconds and shown in UTC, not local time: 3,661,000,000 becomes
    // 01:01:01.
    return QDateTime::fromMSecsSinceEpoch(timestampUs / 1000, Qt::UTC).toString(QStringLiteral("HH:mm:ss"));
}

DesktopDiagnosticLogPage::DesktopDiagnosticLogPage(Services services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("diagnostic-log-page"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);
    setFocusPolicy(Qt::ClickFocus);
    // While live is off, changes are ignored here; switching it on again takes a fresh snapshot
    // that includes them.
    m_logSubscription = m_services.log->addListener([this] {
        if (m_live)
            scheduleRebuild(Rebuild::entries);
    });
    build();
}

// Clears the flag before the members are destroyed, so a posted rebuild or a resumed coroutine,
// which holds m_alive weakly, finds that the page is gone.
DesktopDiagnosticLogPage::~DesktopDiagnosticLogPage()
{
    *m_alive = false;
}

void DesktopDiagnosticLogPage::scheduleRebuild(Rebuild what)
{
    // A pending request means that a call is already posted, so a burst of log entries in one turn
    // of the loop leads to a single refresh. Taking the maximum lets the larger request win and
    // relies on the order of the enumerators, with none the lowest.
    const bool posted = m_pending != Rebuild::none;
    m_pending = std::max(m_pending, what);
    if (posted)
        return;
    std::weak_ptr<bool> alive = m_alive;
    postToLoop([this, alive] {
        auto a = alive.lock();
        if (!a || !*a)
            return;
        // Reset before the refresh runs, so a change that arrives during it posts a new call and
        // is not lost.
        if (std::exchange(m_pending, Rebuild::none) == Rebuild::entries)
            refreshEntries();
    });
}

void DesktopDiagnosticLogPage::setLive(bool live)
{
    m_live = live;
    // Switching live off keeps a copy of what the log holds now, up to the current limit;
    // switching it on releases the copy.
    m_frozen = live ? std::vector<DiagnosticLogEntry>{} : m_services.log->visibleEntriesSnapshot(m_limit);
    scheduleRebuild(Rebuild::entries);
}

void DesktopDiagnosticLogPage::onScroll(int value)
{
    // Asks for more once the view is within 200 px of the end: with a maximum of 1000, from 800
    // on. A frozen list is not refreshed, since its entries are fixed.
    if (!m_scroll || value < m_scroll->verticalScrollBar()->maximum() - 200)
        return;
    m_limit += kPageSize;
    if (m_live)
        scheduleRebuild(Rebuild::entries);
}

// Made once: the band changes with the verbosity and the entries with the log, each in place.
void DesktopDiagnosticLogPage::build()
{
    const auto &l10n = m_services.localization->l10n();

    auto *copy = makeDesktopIconButton(QStringLiteral("diagnostic-log-copy"), QStringLiteral("content_copy"), l10n.copyLog(), nullptr);
    connect(copy, &QToolButton::clicked, this, [this] { startDetached(copyLog()); });
    auto *clear = makeDesktopIconButton(QStringLiteral("diagnostic-log-clear"), QStringLiteral("delete_outline"), l10n.clearLog(), nullptr);
    clear->setIcon(desktopIcon(QStringLiteral("delete_outline"), DesktopColors::of(DesktopColors::error), 20));
    connect(clear, &QToolButton::clicked, this, [this] { startDetached(clearLog()); });
    m_column->addWidget(new DesktopWorkbenchHeader(l10n.diagnosticLog(), std::nullopt, m_services.back, l10n.back(), {copy, clear}));

    // The band: the captioned verbosity field, the live switch beside it (under it when the page
    // is narrow), and when the override ends.
    auto *band = new QWidget;
    band->setObjectName(QStringLiteral("diagnostic-log-control-band"));
    auto *bandColumn = new QVBoxLayout(band);
    bandColumn->setContentsMargins(0, 0, 0, 0);
    bandColumn->setSpacing(6);
    QPalette muted = band->palette();
    muted.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurfaceVariant));
    auto *fieldColumn = new QVBoxLayout;
    fieldColumn->setSpacing(4);
    auto *caption = new QLabel(l10n.diagnosticLogVerbosity(), band);
    caption->setObjectName(QStringLiteral("diagnostic-log-verbosity-label"));
    caption->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    caption->setPalette(muted);
    // A control's caption, not text to select.
    caption->setProperty(DesktopSelectionArea::kOptOutProperty, true);
    fieldColumn->addWidget(caption);
    auto *line = new DesktopWrapRow(Qt::AlignLeading, 16, 8, band);
    line->setObjectName(QStringLiteral("diagnostic-log-control-line"));
    m_verbosity = new QComboBox;
    m_verbosity->setObjectName(QStringLiteral("diagnostic-log-verbosity"));
    m_verbosity->setFixedWidth(320);
    m_verbosity->setAccessibleName(l10n.diagnosticLogVerbosity());
    caption->setBuddy(m_verbosity);
    for (auto v : kDiagnosticVerbosities)
        m_verbosity->addItem(diagnosticVerbosityLabel(l10n, v));
    // activated is emitted only when the user chooses, so setting the index in showVerbosity does
    // not set the verbosity again.
    connect(m_verbosity, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(kDiagnosticVerbosities.size()))
            return;
        std::weak_ptr<bool> alive = m_alive;
        // Takes everything as parameters and captures nothing: parameters are copied into the
        // coroutine's frame, while captures would sit in this temporary lambda, which is gone once
        // the coroutine has suspended. self is used after the await only if the page is still
        // alive.
        startDetached([](DesktopDiagnosticLogPage *self, std::weak_ptr<bool> alive, DiagnosticLogVerbosity v) -> QCoro::Task<> {
            co_await self->m_services.log->setVerbosity(v);
            if (auto a = alive.lock(); a && *a) {
                // The field keeps its focus: only what the verbosity decides changes.
                self->showVerbosity();
                self->scheduleRebuild(Rebuild::entries);
            }
        }(this, alive, kDiagnosticVerbosities[static_cast<std::size_t>(index)]));
    });
    line->addItem(m_verbosity);
    auto *liveControl = new QWidget;
    liveControl->setObjectName(QStringLiteral("diagnostic-log-live-control"));
    // The switch's label is a control's caption, not text to select.
    liveControl->setProperty(DesktopSelectionArea::kOptOutProperty, true);
    auto *liveLine = new QHBoxLayout(liveControl);
    liveLine->setContentsMargins(0, 0, 0, 0);
    liveLine->setSpacing(8);
    auto *liveLabel = new QLabel(l10n.diagnosticLogLive(), liveControl);
    liveLabel->setPalette(muted);
    liveLine->addWidget(liveLabel);
    auto *liveSwitch = new QCheckBox(liveControl);
    liveSwitch->setObjectName(QStringLiteral("diagnostic-log-live-switch"));
    liveSwitch->setChecked(m_live);
    liveSwitch->setAccessibleName(l10n.diagnosticLogLive());
    // Connected after setChecked, so the initial state does not set off setLive.
    connect(liveSwitch, &QCheckBox::toggled, this, [this](bool on) { setLive(on); });
    liveLine->addWidget(liveSwitch);
    line->addItem(liveControl);
    fieldColumn->addWidget(line);
    bandColumn->addLayout(fieldColumn);
    m_expiry = new QLabel(band);
    m_expiry->setObjectName(QStringLiteral("diagnostic-log-verbosity-expiry"));
    QFont small = m_expiry->font();
    small.setPixelSize(12);
    m_expiry->setFont(small);
    m_expiry->setPalette(muted);
    bandColumn->addWidget(m_expiry);
    m_column->addWidget(band);
    // Needs both m_verbosity and m_expiry, so it cannot run any earlier.
    showVerbosity();

    // The framed list, newest first.
    m_frame = new QFrame;
    m_frame->setObjectName(QStringLiteral("diagnostic-log-entries"));
    m_frame->setStyleSheet(QStringLiteral("#diagnostic-log-entries { background: %1; border: 1px solid %2; border-radius: 8px; }")
                               .arg(DesktopColors::of(DesktopColors::surfaceContainer).name(),
                                   DesktopColors::of(DesktopColors::outlineVariant).name()));
    m_frameColumn = new QVBoxLayout(m_frame);
    m_frameColumn->setContentsMargins(8, 8, 8, 8);
    m_column->addWidget(m_frame, 1);
    refreshEntries();
}

void DesktopDiagnosticLogPage::showVerbosity()
{
    const auto &l10n = m_services.localization->l10n();
    DiagnosticLog &log = *m_services.log;
    const DiagnosticLogVerbosity current = log.verbosity();
    {
        // Shows the log's current verbosity without emitting signals.
        const QSignalBlocker quiet(m_verbosity);
        for (std::size_t i = 0; i < kDiagnosticVerbosities.size(); ++i) {
            if (kDiagnosticVerbosities[i] == current)
                m_verbosity->setCurrentIndex(int(i));
        }
    }
    const QString debugLabel = diagnosticVerbosityLabel(l10n, DiagnosticLogVerbosity::debug);
    QString expiryText = l10n.diagnosticLogVerbosityDefault(debugLabel);
    // Without an expiry the text for the default stays; with one it names the time of the reset.
    // Both texts name the debug level.
    if (const auto expires = log.verbosityExpiresAtMs()) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(*expires, Qt::UTC);
        // The screen locale's numeric date and 24-hour time, of the UTC fields.
        const QString when = formatLocaleDateSkeleton(at.date(), QStringLiteral("yMd"), l10n.localeName())
            + QLatin1Char(' ') + formatLocaleWallClockSkeleton(at, QStringLiteral("Hm"), l10n.localeName());
        expiryText = l10n.diagnosticLogVerbosityResetsAt(debugLabel, when);
    }
    m_expiry->setText(expiryText);
}

void DesktopDiagnosticLogPage::refreshEntries()
{
    const auto &l10n = m_services.localization->l10n();
    // The list keeps this snapshot through a shared pointer, so the log may change without
    // affecting the rows on show.
    auto entries = std::make_shared<const std::vector<DiagnosticLogEntry>>(
        m_live ? m_services.log->visibleEntriesSnapshot(m_limit) : m_frozen);
    m_shown = static_cast<int>(entries->size());
    // Hidden and detached at once but deleted later, since this may run while the widget is still
    // handling an event of its own.
    const auto drop = [](QWidget *widget) {
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
    };
    if (entries->empty()) {
        if (m_scroll)
            drop(std::exchange(m_scroll, nullptr));
        // The list is a child of the scroll area and goes with it. Either the empty label or the
        // scroll area with its list exists, not both.
        m_list = nullptr;
        if (!m_empty) {
            m_empty = new QLabel(l10n.noDiagnosticEntries(), m_frame);
            m_empty->setObjectName(QStringLiteral("diagnostic-log-empty"));
            m_empty->setAlignment(Qt::AlignCenter);
            QPalette muted = m_empty->palette();
            muted.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurfaceVariant));
            m_empty->setPalette(muted);
            m_frameColumn->addWidget(m_empty);
        }
        return;
    }
    if (m_empty)
        drop(std::exchange(m_empty, nullptr));
    // An existing list is updated in place, which keeps its scroll area, its built rows and a
    // selection in them.
    if (m_list) {
        m_scroll->setAccessibleName(l10n.diagnosticLog());
        m_list->setEntries(std::move(entries));
        return;
    }
    // Done before the list can create a row, so that assistive tools get
    // DiagnosticEntryRowAccessible from the first one on.
    installDesktopAccessibleFactory<DiagnosticEntryRow, DiagnosticEntryRowAccessible>();
    m_scroll = new QScrollArea(m_frame);
    // The entries take no Tab stop of their own: the area keeps its stop, where the keys scroll
    // them, under the log's name.
    m_scroll->setObjectName(QStringLiteral("diagnostic-log-entries"));
    m_scroll->setAccessibleName(l10n.diagnosticLog());
    // The list works out its own size in placeOnce; a resizable area would override it.
    m_scroll->setWidgetResizable(false);
    m_scroll->setFrameShape(QFrame::NoFrame);
    DesktopScrollBehavior::apply(*m_scroll, Qt::Vertical);
    const QString copied = l10n.diagnosticLogEntryCopied();
    const QString copyFailed = l10n.diagnosticLogEntryCopyFailed();
    // Each row carries its own copy of the entry's text, so a click copies that entry even after
    // the list has moved on to another snapshot.
    m_list = new DiagnosticEntryList(std::move(entries), [this, copied, copyFailed](const DiagnosticLogEntry &entry, QWidget *parent) {
        const QString text = entry.formatted();
        return new DiagnosticEntryRow(entry, [this, text, copied, copyFailed] {
            copyDiagnosticLogText(text, m_services.folders, copied, copyFailed, m_services.showMessage, QStringLiteral("entry"));
        }, parent);
    }, [this](int value) { onScroll(value); }, *m_scroll);
    // Selected text, within an entry or across entries, is copied as an entry is, its private
    // folders and backend errors left out; so is what the primary selection gets of it.
    auto showMessage = m_services.showMessage;
    const DiagnosticCopyFolders folders = m_services.folders;
    DesktopSelectionArea::install(m_list, *m_services.localization, [folders, copied, copyFailed, showMessage](const QString &text) {
        copyDiagnosticLogText(text, folders, copied, copyFailed, showMessage, QStringLiteral("selection"));
    }, [folders](const QString &text) { return redactedDiagnosticText(text, folders); });
    // The scroll area takes ownership of the list here.
    m_scroll->setWidget(m_list);
    m_frameColumn->addWidget(m_scroll);
}

QCoro::Task<> DesktopDiagnosticLogPage::copyLog()
{
    const auto &l10n = m_services.localization->l10n();
    // The texts and the message function are copied before the await, as the page may be gone when
    // the formatting ends.
    const QString copied = l10n.diagnosticLogCopied();
    const QString failed = l10n.diagnosticLogCopyFailed();
    auto showMessage = m_services.showMessage;
    std::weak_ptr<bool> alive = m_alive;
    QString text;
    // Named outside the co_await: g++ 12 destroys captures of a lambda written inside it twice.
    std::function<bool()> closed = [alive] {
        auto a = alive.lock();
        return !a || !*a;
    };
    try {
        // closed is asked during the formatting, so a long export can stop once the page is gone.
        // That ends in the exception caught below, without a message, as there is nobody left to
        // tell.
        auto formatting = m_services.log->formatEntriesForExportIncrementally(std::move(closed), *m_services.timers);
        text = co_await formatting;
    } catch (const DiagnosticLogExportCancelled &) {
        co_return;
    }
    // Checked once more because the formatting may have finished just before the page went away,
    // and m_services is read next.
    auto a = alive.lock();
    if (!a || !*a)
        co_return;
    copyDiagnosticLogText(text, m_services.folders, copied, failed, showMessage, QStringLiteral("log"));
}

QCoro::Task<> DesktopDiagnosticLogPage::clearLog()
{
    const QString cleared = m_services.localization->l10n().diagnosticLogCleared();
    auto showMessage = m_services.showMessage;
    std::weak_ptr<bool> alive = m_alive;
    co_await m_services.log->clear();
    auto a = alive.lock();
    if (!a || !*a)
        co_return;
    // A page that is not live shows m_frozen, so that has to be emptied as well. The rebuild is
    // requested explicitly because the log listener does nothing while live is off.
    m_frozen.clear();
    scheduleRebuild(Rebuild::entries);
    if (showMessage)
        showMessage(cleared);
}

} // namespace quintrel

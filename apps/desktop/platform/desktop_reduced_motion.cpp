/*
 * Works out whether the desktop asks for reduced motion, from an environment override, KDE's
 * settings file and GNOME's gsettings, in that order. desktopSources collects the first two at
 * once and wraps the third in a task; the constructor settles on a quick answer if there is one,
 * and read asks GNOME only when there is none. Each parser gives no value for text it cannot
 * interpret, which leaves the decision to the next source; with no answer at all, motion is not
 * reduced.
 */
#include "apps/desktop/platform/desktop_reduced_motion.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>

namespace quintrel {

namespace {

AppLogger &motionLog() { return AppLog::of(QStringLiteral("desktop.motion")); }

// On a worker: gsettings answers in a few milliseconds, but a wedged settings daemon must not
// hold the program.
std::optional<QString> readGnomeEnableAnimations()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(program, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations")});
    // A program that fails to start also ends up in this branch. The second wait lets the killed
    // process end before QProcess is destroyed, so the two waits hold the worker for about four
    // seconds at most.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

DesktopReducedMotion::Sources DesktopReducedMotion::desktopSources()
{
    Sources sources;
    if (qEnvironmentVariableIsSet("QUINTREL_REDUCED_MOTION"))
        sources.override = qEnvironmentVariable("QUINTREL_REDUCED_MOTION");
    const QString kdeglobals = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kdeglobals"));
    if (!kdeglobals.isEmpty()) {
        const QSettings settings(kdeglobals, QSettings::IniFormat);
        const QVariant factor = settings.value(QStringLiteral("KDE/AnimationDurationFactor"));
        if (factor.isValid())
            sources.kdeAnimationFactor = factor.toString();
    }
    sources.gnomeEnableAnimations = []() -> QCoro::Task<std::optional<QString>> {
        auto job = [] { return readGnomeEnableAnimations(); };
        auto reading = runOnWorker(std::move(job));
        co_return co_await std::move(reading);
    };
    return sources;
}

std::optional<bool> DesktopReducedMotion::fromOverride(const QString &value)
{
    const QString v = value.trimmed().toLower();
    if (v == u"1" || v == u"true" || v == u"yes" || v == u"on")
        return true;
    if (v == u"0" || v == u"false" || v == u"no" || v == u"off")
        return false;
    return std::nullopt;
}

std::optional<bool> DesktopReducedMotion::fromGnomeEnableAnimations(const QString &printed)
{
    // The setting says whether animations are on, so the answer is inverted: "false" with its line
    // break is trimmed and gives true, meaning reduced.
    const QString v = printed.trimmed();
    if (v == u"false")
        return true;
    if (v == u"true")
        return false;
    return std::nullopt;
}

std::optional<bool> DesktopReducedMotion::fromKdeAnimationFactor(const QString &value)
{
    bool ok = false;
    const double factor = value.trimmed().toDouble(&ok);
    if (!ok || factor < 0)
        return std::nullopt;
    // Only a factor of exactly 0 means reduced: "0.5" gives false, while "-1" or "fast" gives no
    // answer above.
    return factor == 0;
}

DesktopReducedMotion::DesktopReducedMotion(Sources sources)
    : m_sources(std::move(sources))
{
    // The quick answers hold from the start: the environment, then KDE's file.
    std::optional<bool> known;
    if (m_sources.override)
        known = fromOverride(*m_sources.override);
    if (!known && m_sources.kdeAnimationFactor)
        known = fromKdeAnimationFactor(*m_sources.kdeAnimationFactor);
    // An override of "off" beside a KDE factor of "0" settles on full motion, because KDE counts
    // only when the override gives nothing.
    m_settled = known.has_value();
    m_reduced = known.value_or(false);
}

DesktopReducedMotion::~DesktopReducedMotion() { *m_alive = false; }

QCoro::Task<> DesktopReducedMotion::read()
{
    if (m_settled || !m_sources.gnomeEnableAnimations) {
        motionLog().info(QStringLiteral("Desktop motion preference read."), Json{{"reduced", m_reduced}, {"from", m_settled ? "quick" : "none"}});
        co_return;
    }
    const std::weak_ptr<bool> alive = m_alive;
    std::optional<QString> printed;
    try {
        auto asking = m_sources.gnomeEnableAnimations();
        printed = co_await std::move(asking);
    } catch (...) {
        // No answer leaves the motion as it is.
    }
    // This object may be destroyed while gsettings is awaited. The weak pointer lives in the
    // coroutine's own frame, so it can be checked before a member is touched.
    if (alive.expired())
        co_return;
    if (const auto answer = printed ? fromGnomeEnableAnimations(*printed) : std::nullopt)
        m_reduced = *answer;
    // Settled even without an answer, so a later read does not ask gsettings again.
    m_settled = true;
    motionLog().info(QStringLiteral("Desktop motion preference read."), Json{{"reduced", m_reduced}, {"from", printed ? "gnome" : "none"}});
}

} // namespace quintrel

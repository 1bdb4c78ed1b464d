/*
 * Two tables drive the test. The first feeds the same text to three parsers and compares their
 * answers. The second builds a DesktopReducedMotion from chosen sources, runs read() to its end
 * and checks both the flag it arrives at and whether the GNOME source was called. That source is a
 * coroutine, so a case can make it answer, answer nothing or fail.
 */
#include "apps/desktop/platform/desktop_reduced_motion.h"

#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quintrel;

TEST(DesktopReducedMotion, EachSourceAnswersForItselfAndTheOverrideAndKdeSettleItBeforeGnomeIsAsked)
{
    // An empty optional means the parser draws no conclusion from the text. One text can mean
    // opposite things: "1" asks for reduced motion as an override, yet as KDE's animation factor
    // it leaves animations on, so kdeSays is false.
    const struct {
        const char *value;
        std::optional<bool> overrideSays, gnomeSays, kdeSays;
    } texts[] = {
        {"1", true, std::nullopt, false},  {"yes", true, std::nullopt, std::nullopt}, {"0", false, std::nullopt, true},
        {"off", false, std::nullopt, std::nullopt}, {"false\n", false, true, std::nullopt}, {"true\n", true, false, std::nullopt},
        {"1.0", std::nullopt, std::nullopt, false}, {"0.5", std::nullopt, std::nullopt, false}, {"", std::nullopt, std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &t : texts) {
        const QString value = QString::fromLatin1(t.value);
        EXPECT_EQ(DesktopReducedMotion::fromOverride(value), t.overrideSays) << t.value;
        EXPECT_EQ(DesktopReducedMotion::fromGnomeEnableAnimations(value), t.gnomeSays) << t.value;
        EXPECT_EQ(DesktopReducedMotion::fromKdeAnimationFactor(value), t.kdeSays) << t.value;
    }

    const struct {
        std::optional<QString> override, kde, gnome;
        bool gnomeFails, gnomeAsked, reduced;
    } cases[] = {
        {QStringLiteral("1"), std::nullopt, QStringLiteral("true\n"), false, false, true},
        {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("false\n"), false, false, false},
        {std::nullopt, QStringLiteral("0"), QStringLiteral("true\n"), false, false, true},
        {std::nullopt, std::nullopt, QStringLiteral("false\n"), false, true, true},
        {std::nullopt, std::nullopt, QStringLiteral("true\n"), false, true, false},
        {QStringLiteral("perhaps"), QStringLiteral("1"), std::nullopt, false, false, false},
        {std::nullopt, std::nullopt, std::nullopt, false, true, false}, // no gsettings
        {std::nullopt, std::nullopt, std::nullopt, true, true, false},  // gsettings failed
    };
    for (const auto &c : cases) {
        DesktopReducedMotion::Sources sources;
        sources.override = c.override;
        sources.kdeAnimationFactor = c.kde;
        bool asked = false;
        // The co_return makes this lambda a coroutine, so the throw is carried by the returned
        // task and does not leave the call itself. asked is set before the throw, so the failing
        // case still counts as asked.
        sources.gnomeEnableAnimations = [&asked, answer = c.gnome, fails = c.gnomeFails]() -> QCoro::Task<std::optional<QString>> {
            asked = true;
            if (fails)
                throw std::runtime_error("gsettings could not start");
            co_return answer;
        };
        DesktopReducedMotion motion(std::move(sources));
        // Until GNOME answers, the motion stays as the quick sources have it.
        if (c.gnomeAsked) {
            // In each case that reaches GNOME the other two sources are empty, so the flag starts
            // as false even where GNOME's "false\n" turns it true later.
            EXPECT_FALSE(motion.reduced());
        }
        quintrel::testing::runTask(motion.read());
        EXPECT_EQ(asked, c.gnomeAsked) << c.override.value_or(QStringLiteral("-")).toStdString();
        EXPECT_EQ(motion.reduced(), c.reduced) << c.override.value_or(QStringLiteral("-")).toStdString()
                                               << " " << c.gnome.value_or(QStringLiteral("-")).toStdString();
    }
}

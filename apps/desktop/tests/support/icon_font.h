#pragma once

// Icons are drawn from the icon font by their ligature names; without the font every glyph is a
// box or a word, and a test that reads an icon's pixels would fail on them. Such a test asserts
// this first, so that a machine missing the font says which package it lacks.

#include "apps/desktop/theme/desktop_theme.h"

#include <QtGui/QFontDatabase>

#include <gtest/gtest.h>

namespace quintrel::testing {

inline ::testing::AssertionResult iconFontInstalled()
{
    if (QFontDatabase::hasFamily(QString::fromLatin1(DesktopTheme::iconFamily)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << "the icon font \"" << DesktopTheme::iconFamily
        << "\" is not installed: this test reads icons' pixels; install the package "
           "fonts-material-design-icons-iconfont (scripts/deps installs it)";
}

} // namespace quintrel::testing

#include "apps/desktop/runner/host/font_set_up.h"

#include <QtGui/QFontDatabase>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// A start that ends before its application object lets the thread go without touching the font
// database; once the application is there, the shipped faces are registered by the time the
// thread is waited for.
TEST(FontSetUp, RegistersTheShippedFacesOnlyOnceTheApplicationIsThere)
{
    const QString wordmark = QStringLiteral("Chakra Petch");
    {
        FontSetUp abandoned;
    }
    EXPECT_FALSE(QFontDatabase::families().contains(wordmark));

    FontSetUp fonts;
    fonts.applicationReady();
    fonts.applicationReady(); // a second word changes nothing
    fonts.finish();
    EXPECT_TRUE(QFontDatabase::families().contains(wordmark));
}

} // namespace
} // namespace quintrel

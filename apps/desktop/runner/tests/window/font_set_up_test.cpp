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
    // The program's own faces, apart from the machine's: the first one registered has the id 0.
    const auto registered = [] { return !QFontDatabase::applicationFontFamilies(0).isEmpty(); };
    {
        FontSetUp abandoned;
    }
    EXPECT_FALSE(registered());

    FontSetUp fonts;
    fonts.applicationReady();
    fonts.applicationReady(); // a second word changes nothing
    fonts.finish();
    EXPECT_TRUE(registered());
}

} // namespace
} // namespace quintrel

#include "app/toolkit/look/TextLook.h"

#include "app/toolkit/look/Fonts.h"

#include <gtest/gtest.h>

namespace brightnook {
namespace {

// A label given the width it asks for shows its whole text; one point less
// and it ends in an ellipsis.
TEST(ElidedLabelTest, AtTheWidthItAsksForItShowsItsWholeText) {
    ASSERT_TRUE(Fonts::load());
    struct Case {
        const char* text;
        QFont font;
    };
    const Case cases[] = {
        {"Finder Tabs Helper", Fonts::system(12, QFont::Medium)},
        {"Logiciel de montage", Fonts::system(12, QFont::Medium)},
        {"Big Beta Suite", Fonts::system(14, QFont::DemiBold)},
        {"Apps from Apple are not modified.", Fonts::system(11)},
        {"iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii", Fonts::system(13)},
    };
    for (const Case& c : cases) {
        ElidedLabel label(c.font, Qt::white);
        label.setText(QString::fromUtf8(c.text));
        label.resize(label.sizeHint());
        EXPECT_EQ(label.shownText().toStdString(), c.text);
        label.resize(label.sizeHint().width() - 1, label.sizeHint().height());
        EXPECT_TRUE(label.shownText().endsWith(QStringLiteral("…"))) << c.text;
    }
}

} // namespace
} // namespace brightnook

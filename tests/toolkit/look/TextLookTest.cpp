#include "app/toolkit/look/TextLook.h"

#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/model/Format.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>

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

// Running text that names a path wider than the label wraps inside it at
// any width: every line fits, none is lost, the label is as tall as its
// lines and asks for no more width than its widest word.
TEST(RunningTextLabelTest, WrapsALongPathInsideItsWidth) {
    ASSERT_TRUE(Fonts::load());
    RunningTextLabel label(Fonts::system(12), Qt::white);
    label.setText(Format::noAppsFound(
        {"/home/ann/Applications", "/srv/Programs for everyone/Applications-2024/Tools and Utilities/Applications"},
        "/home/ann"));
    const QFontMetricsF metrics(label.font());
    const qreal whole = metrics.horizontalAdvance(label.text());
    EXPECT_LE(label.minimumSizeHint().width(),
              std::ceil(metrics.horizontalAdvance(QStringLiteral("/Applications-2024/"))) + 1);
    for (int width : {180, 240, 320, 480, 640}) {
        ASSERT_LT(width, whole);
        const QStringList lines = label.shownLines(width);
        EXPECT_EQ(lines.join(QString()).size(), label.text().size()) << width;
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), width) << width << ": " << line.toStdString();
        EXPECT_EQ(label.heightForWidth(width), lines.size() * QFontMetrics(label.font()).lineSpacing()) << width;
    }
    // Wide enough, it asks for one line.
    EXPECT_EQ(label.shownLines(static_cast<int>(std::ceil(whole)) + 2).size(), 1);
}

} // namespace
} // namespace brightnook

/*
 * Registers the Inter and Quicksand font files from fixed system directories, once, on first use
 * through a function-local static. system() and rounded() build QFonts, falling back to the
 * default sans-serif when a family is missing. rounded() maps weights onto Quicksand's separately
 * named families.
 */
#include "app/shell/look/Fonts.h"

#include <QDir>
#include <QFontDatabase>

#include <cmath>

namespace brightnook::Fonts {

namespace {

struct Families {
    bool inter = false;
    bool quicksand = false;
};

Families loadFiles()
{
    Families found;
    const QDir inter(QStringLiteral("/usr/share/fonts/opentype/inter"));
    for (const QString& file : inter.entryList({QStringLiteral("Inter-*.otf")}, QDir::Files)) {
        // Italic files are not registered.
        if (file.contains(QLatin1String("Italic"))) continue;
        // A family counts as found once any one of its files registers.
        if (QFontDatabase::addApplicationFont(inter.filePath(file)) >= 0) found.inter = true;
    }
    const QDir quicksand(QStringLiteral("/usr/share/fonts/truetype/quicksand"));
    for (const QString& file : quicksand.entryList({QStringLiteral("Quicksand-*.ttf")}, QDir::Files))
        if (QFontDatabase::addApplicationFont(quicksand.filePath(file)) >= 0) found.quicksand = true;
    return found;
}

const Families& families()
{
    // Initialised on the first call of load(), system() or rounded().
    static const Families loaded = loadFiles();
    return loaded;
}

void setSize(QFont& font, qreal pixelSize)
{
    // Rounded, at least 1, e.g. 0.4 gives 1 and 13.5 gives 14.
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
}

} // namespace

bool load()
{
    const Families& f = families();
    return f.inter && f.quicksand;
}

QFont system(qreal pixelSize, QFont::Weight weight)
{
    QFont font(families().inter ? QStringLiteral("Inter") : QStringLiteral("sans-serif"));
    font.setStyleHint(QFont::SansSerif);
    setSize(font, pixelSize);
    font.setWeight(weight);
    return font;
}

QFont rounded(qreal pixelSize, QFont::Weight weight)
{
    if (!families().quicksand) return system(pixelSize, weight);
    // Each Quicksand weight but Bold comes as a family of its own.
    QString family = QStringLiteral("Quicksand");
    QFont::Weight face = QFont::Normal;
    // DemiBold or heavier uses Bold; Medium uses the "Quicksand Medium" family at Normal weight;
    // Light or lighter uses "Quicksand Light"; anything else uses Regular.
    if (weight >= QFont::DemiBold)
        face = QFont::Bold;
    else if (weight == QFont::Medium)
        family = QStringLiteral("Quicksand Medium");
    else if (weight <= QFont::Light)
        family = QStringLiteral("Quicksand Light");
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    setSize(font, pixelSize);
    font.setWeight(face);
    return font;
}

} // namespace brightnook::Fonts

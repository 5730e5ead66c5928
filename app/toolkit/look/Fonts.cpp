#include "app/toolkit/look/Fonts.h"

#include <QDir>
#include <QFontDatabase>

#include <cmath>

namespace brightnook::Fonts {

namespace {

struct Families {
    bool inter = false;
    bool quicksand = false;
    // Debian ships each Quicksand weight but Bold as a family of its own;
    // elsewhere one family holds them all.
    bool quicksandMedium = false;
    bool quicksandLight = false;
};

} // namespace

Availability find(const QStringList& folders) {
    // Files in the given folders are registered first (the app may bring its
    // own); then the families count wherever the font database has them,
    // which includes everything fontconfig knows (a user's
    // ~/.local/share/fonts, for one).
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& file : dir.entryList({QStringLiteral("Inter*.otf"), QStringLiteral("Inter*.ttf"),
                                                  QStringLiteral("Quicksand*.otf"), QStringLiteral("Quicksand*.ttf")},
                                                 QDir::Files)) {
            if (file.contains(QLatin1String("Italic"))) continue;
            QFontDatabase::addApplicationFont(dir.filePath(file));
        }
    }
    const QStringList known = QFontDatabase::families();
    return {known.contains(QStringLiteral("Inter")), known.contains(QStringLiteral("Quicksand"))};
}

namespace {

Families loadFiles() {
    const Availability found = find(
        {QStringLiteral("/usr/share/fonts/opentype/inter"), QStringLiteral("/usr/share/fonts/truetype/quicksand")});
    const QStringList known = QFontDatabase::families();
    return {found.inter, found.quicksand, known.contains(QStringLiteral("Quicksand Medium")),
            known.contains(QStringLiteral("Quicksand Light"))};
}

const Families& families() {
    static const Families loaded = loadFiles();
    return loaded;
}

void setSize(QFont& font, qreal pixelSize) { font.setPixelSize(std::max(1, int(std::lround(pixelSize)))); }

} // namespace

bool load() {
    const Families& f = families();
    return f.inter && f.quicksand;
}

QFont system(qreal pixelSize, QFont::Weight weight) {
    QFont font(families().inter ? QStringLiteral("Inter") : QStringLiteral("sans-serif"));
    font.setStyleHint(QFont::SansSerif);
    setSize(font, pixelSize);
    font.setWeight(weight);
    return font;
}

QFont rounded(qreal pixelSize, QFont::Weight weight) {
    if (!families().quicksand) return system(pixelSize, weight);
    // Each Quicksand weight but Bold comes as a family of its own.
    const Families& f = families();
    QString family = QStringLiteral("Quicksand");
    QFont::Weight face = QFont::Normal;
    if (weight >= QFont::DemiBold) {
        face = QFont::Bold;
    } else if (weight == QFont::Medium) {
        if (f.quicksandMedium)
            family = QStringLiteral("Quicksand Medium");
        else
            face = QFont::Medium;
    } else if (weight <= QFont::Light) {
        if (f.quicksandLight)
            family = QStringLiteral("Quicksand Light");
        else
            face = QFont::Light;
    }
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    setSize(font, pixelSize);
    font.setWeight(face);
    return font;
}

} // namespace brightnook::Fonts

// What a running cleaning shows: the items being swallowed, a title, a status
// line and the progress. Plain data built by the tool models.
#pragma once

#include <QIcon>
#include <QString>

#include <string>
#include <vector>

namespace brightnook {

struct CleaningShow {
    struct Item {
        std::string id; // identity within the show (the Uninstaller uses the bundle path)
        QString name;   // display name
        QIcon icon;     // drawn by the vortex

        // Icons compare as objects: two icons are the same only when they
        // share their image data (a copied QIcon does, a reloaded one does not).
        bool operator==(const Item& other) const {
            return id == other.id && name == other.name && icon.cacheKey() == other.icon.cacheKey();
        }
    };

    std::vector<Item> items; // the vortex swallows them from the front
    QString title;
    QString status;        // empty shows as a blank line
    double progress = 0;   // 0…1; NaN never equals anything
    int consumed = 0;      // items swallowed, counted from the front
    bool isFinale = false; // the cleaning is over and something went

    bool operator==(const CleaningShow& other) const {
        return items == other.items && title == other.title && status == other.status && progress == other.progress &&
            consumed == other.consumed && isFinale == other.isFinale;
    }
};

} // namespace brightnook

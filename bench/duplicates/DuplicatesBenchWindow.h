// The window the Duplicates screen benches time: the shared bench window on
// the Duplicates section, whose search finds the made-up `groups` given
// (the real search when there are none); with `realTrash`, a real Trash in
// the sandbox takes what is cleaned.
#pragma once

#include "app/duplicates/DuplicatesModel.h"
#include "app/duplicates/DuplicatesScreen.h"
#include "bench/support/BenchWindow.h"

#include <algorithm>
#include <string>
#include <vector>

namespace brightnook::bench {

struct DuplicatesBenchWindow : BenchWindow {
    explicit DuplicatesBenchWindow(const std::string& root, std::vector<DuplicateGroup> groups = {},
                                   bool realTrash = false)
        : BenchWindow(
              root, Section::duplicates, {},
              [&](AppModel& model) {
                  if (groups.empty()) return;
                  DuplicatesModel::Environment seams;
                  seams.find = [groups](const SystemPaths&, const DuplicateFinder::ProgressFunction&, Cancellation&) {
                      return groups;
                  };
                  model.duplicates()->setEnvironment(seams);
              },
              realTrash) {
        screen = window->findChild<DuplicatesScreen*>();
    }
    DuplicatesModel& duplicates() const { return *model->duplicates(); }

    DuplicatesScreen* screen = nullptr;
};

// The value below which `share` of `values` lie (0 for none).
inline double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

} // namespace brightnook::bench

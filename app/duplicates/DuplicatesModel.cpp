#include "app/duplicates/DuplicatesModel.h"

namespace brightnook {

std::string_view rawValue(DuplicateSort sort) {
    switch (sort) {
        case DuplicateSort::space:
            return "space";
        case DuplicateSort::size:
            return "size";
        case DuplicateSort::name:
            return "name";
    }
    return "space";
}

std::optional<DuplicateSort> duplicateSortFromRawValue(std::string_view raw) {
    for (DuplicateSort sort : allDuplicateSorts)
        if (rawValue(sort) == raw) return sort;
    return std::nullopt;
}

DuplicatesModel::DuplicatesModel(AppState& app, QObject* parent)
    : ReversibleToolModel(app, parent), clock_(ScanParade::liveClock()) {}

DuplicatesModel::~DuplicatesModel() = default;

void DuplicatesModel::setFilter(std::optional<FileKind>) {}
void DuplicatesModel::setSort(DuplicateSort) {}
void DuplicatesModel::setSearch(const QString&) {}
void DuplicatesModel::setMinimumSize(std::int64_t) {}
void DuplicatesModel::setFocusedID(std::optional<std::string>) {}
const DuplicateGroup* DuplicatesModel::focusedGroup() const { return nullptr; }
const DuplicateGroup* DuplicatesModel::group(const std::string&) const { return nullptr; }
void DuplicatesModel::setIsConfirming(bool) {}
std::vector<DuplicateGroup> DuplicatesModel::visibleGroups() const { return groups_; }
std::int64_t DuplicatesModel::totalPotential() const { return 0; }
std::vector<DuplicateRemover::Choice> DuplicatesModel::choices() const { return {}; }
std::vector<DuplicateFile> DuplicatesModel::checkedFiles() const { return {}; }
bool DuplicatesModel::checkedInProjects() const { return false; }
std::int64_t DuplicatesModel::checkedBytes() const { return 0; }
int DuplicatesModel::checkedCount(const DuplicateGroup&) const { return 0; }
bool DuplicatesModel::canCheck(const DuplicateFile&, const DuplicateGroup&) const { return false; }
std::int64_t DuplicatesModel::extraSpace(const DuplicateGroup&) { return 0; }
double DuplicatesModel::progress(const DuplicateStage&, std::int64_t) { return 0; }
void DuplicatesModel::toggle(const DuplicateGroup&) {}
void DuplicatesModel::toggle(const DuplicateFile&, const DuplicateGroup&) {}
void DuplicatesModel::keepOnly(const DuplicateFile&, const DuplicateGroup&) {}
void DuplicatesModel::selectSuggested() {}
void DuplicatesModel::startScan() {}
void DuplicatesModel::stopScan() {}
void DuplicatesModel::clean() {}
void DuplicatesModel::restoredItems(bool) {}
void DuplicatesModel::purgedItems() {}
QString DuplicatesModel::trashDetail(const RemovalReport&, bool) const { return {}; }

} // namespace brightnook

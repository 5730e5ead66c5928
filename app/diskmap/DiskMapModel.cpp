/*
 * Keeps the Disk Map's state on the GUI thread and runs its walks and share measurements on the
 * global thread pool. Workers reach the model only through the shared Link, posting queued calls
 * that report() and walkEnded() check against walker_, so a stopped or replaced walk never lands.
 * A finished walk becomes tree_ and focus_, gets an unseen node when its volume uses more than a
 * hundredth beyond what was found, and reaches the results stage only after its shares are
 * measured. running_ counts the work under way, and settle() releases the whenIdle waiters once it
 * is zero.
 */
#include "app/diskmap/DiskMapModel.h"

#include "app/diskmap/MapLook.h"
#include "app/toolkit/model/Assign.h"
#include "app/toolkit/model/Pacer.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/window/AppModel.h"
#include "core/foundation/DiskUsage.h"
#include "core/foundation/Patience.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <mutex>

namespace brightnook {

// Workers reach the model through this: the model clears `model` as it goes,
// and a worker posts only while holding the lock, so nothing is posted to a
// model that no longer exists.
struct DiskMapModel::Link {
    std::mutex lock;
    DiskMapModel* model = nullptr;

    template <class Function>
    void post(Function function) {
        std::lock_guard guard(lock);
        // Queued, so the function runs later on the model's own thread, not on the worker that
        // posts it.
        if (model != nullptr) QMetaObject::invokeMethod(model, std::move(function), Qt::QueuedConnection);
    }
};

namespace {

// Drops trailing slashes, then keeps what follows the last one: "/home/ann/" gives "ann", "/"
// stays "/", and a path with no slash is kept whole.
QString lastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    const std::string last = slash == std::string::npos || trimmed == "/" ? trimmed : trimmed.substr(slash + 1);
    return QFile::decodeName(QByteArray::fromStdString(last));
}

std::string trimmedPath(std::string path) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

QString fileUri(const std::string& path) {
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))).toString(QUrl::FullyEncoded);
}

// The file manager over D-Bus: a folder's window, or an item selected in
// its folder's window; opening the folder when no file manager answers.
void revealInFileManager(const std::string& path, bool selectItem) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"),
        selectItem ? QStringLiteral("ShowItems") : QStringLiteral("ShowFolders"));
    // ShowItems and ShowFolders take a list of file URIs and a startup id, which is left empty
    // here.
    call << QStringList{fileUri(path)} << QString();
    // Waits at most five seconds; any answer other than a reply, such as an error or a timeout,
    // falls back to opening a folder.
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (answer.type() == QDBusMessage::ReplyMessage) return;
    std::string folder = path;
    if (selectItem) {
        const std::size_t slash = path.rfind('/');
        // The item's folder: "/a/b" gives "/a", and "/a" gives "/" because its only slash is the
        // first character.
        folder = slash == 0 ? "/" : path.substr(0, slash);
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(folder))));
}

std::optional<std::string> pickFolderWithDialog() {
    QFileDialog dialog;
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QCoreApplication::translate("DiskMap", "Map"));
    // A cancelled dialog, or one accepted with nothing selected, picks nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

} // namespace

DiskMapModel::DiskMapModel(AppModel& app, QObject* parent) : DiskMapModel(app, Environment{}, parent) {}

DiskMapModel::DiskMapModel(AppModel& app, Environment environment, QObject* parent)
    : QObject(parent), app_(app), environment_(std::move(environment)), link_(std::make_shared<Link>()) {
    // Empty hooks are filled with the real system here, so the rest of the model calls each hook
    // without checking it.
    if (!environment_.volumes) environment_.volumes = [] { return platform::volumes(); };
    if (!environment_.usedSpace)
        environment_.usedSpace = [](const std::string& path) { return DiskUsage::usedSpace(path); };
    if (!environment_.pickFolder) environment_.pickFolder = pickFolderWithDialog;
    if (!environment_.reveal) environment_.reveal = revealInFileManager;
    // The link points at the model before anything can post through it.
    link_->model = this;
    // With no target yet, this makes the first target, the home folder, the target.
    refreshTargets();
}

DiskMapModel::~DiskMapModel() {
    {
        // Cleared under the lock, so a worker either posts before this point or finds no model to
        // post to.
        std::lock_guard guard(link_->lock);
        link_->model = nullptr;
    }
    if (walker_) walker_->cancel();
}

// --- stored state ------------------------------------------------------------

void DiskMapModel::setStage(Stage stage) {
    if (assign(stage_, stage)) Q_EMIT stageChanged();
}

void DiskMapModel::setTarget(std::optional<MapTarget> target) {
    if (assign(target_, std::move(target))) Q_EMIT targetChanged();
}

// Emits even when the node is the same one, unlike the assigned fields above.
void DiskMapModel::setHovered(std::shared_ptr<DiskNode> node) {
    hovered_ = std::move(node);
    Q_EMIT hoveredChanged();
}

void DiskMapModel::setHeldUpFolders(int count) {
    if (assign(heldUpFolders_, count)) Q_EMIT heldUpFoldersChanged();
}

void DiskMapModel::setFocus(std::shared_ptr<DiskNode> node) {
    focus_ = std::move(node);
    Q_EMIT focusChanged();
}

void DiskMapModel::setTree(std::shared_ptr<DiskNode> node) {
    tree_ = std::move(node);
    Q_EMIT treeChanged();
}

// --- targets -------------------------------------------------------------------

void DiskMapModel::refreshTargets() {
    const std::string home = trimmedPath(app_.paths().home);
    // The home folder comes first, so targets_ is never empty and front() below always has an
    // item.
    std::vector<MapTarget> list{{home, lastComponent(home), QStringLiteral("house.fill"), false}};
    for (const platform::Volume& volume : environment_.volumes()) {
        // The root volume and internal volumes get the internal drive symbol; only an external
        // volume that is not the root gets the external one.
        const QString symbol = volume.isRoot || !volume.isExternal ? QStringLiteral("internaldrive.fill")
                                                                   : QStringLiteral("externaldrive.fill");
        list.push_back({volume.mountPoint, QFile::decodeName(QByteArray::fromStdString(volume.name)), symbol, true});
    }
    // A picked folder stays listed while it is the target; a volume that is
    // gone does not come back.
    if (target_ && !target_->isVolume && std::find(list.begin(), list.end(), *target_) == list.end())
        list.push_back(*target_);
    if (assign(targets_, std::move(list))) Q_EMIT targetsChanged();
    // A target missing from the fresh list, such as an ejected volume, gives way to the home
    // folder.
    if (!target_ || std::find(targets_.begin(), targets_.end(), *target_) == targets_.end())
        setTarget(targets_.front());
}

void DiskMapModel::chooseFolder() {
    const std::optional<std::string> picked = environment_.pickFolder();
    if (!picked || picked->empty()) return;
    const std::string path = trimmedPath(*picked);
    // fileName() is empty for "/", which then falls back to lastComponent and is named "/".
    const QString name = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
    setTarget(MapTarget{path, name.isEmpty() ? lastComponent(path) : name, QStringLiteral("folder.fill"), false});
    // The new target is set first, so the refresh keeps it listed as the picked folder.
    refreshTargets();
    start();
}

// --- the walk ----------------------------------------------------------------

void DiskMapModel::start() {
    // A second start while scanning is ignored rather than restarting the walk.
    if (!target_ || stage_ == Stage::scanning) return;
    app_.sounds().play(SoundPlayer::Effect::scan, 1, 1);

    setStage(Stage::scanning);
    if (assign(scannedFiles_, 0)) Q_EMIT scannedFilesChanged();
    if (assign(scannedBytes_, 0)) Q_EMIT scannedBytesChanged();
    if (assign(scanningFolder_, std::string())) Q_EMIT scanningFolderChanged();
    select(nullptr);
    setHovered(nullptr);
    setHeldUpFolders(0);

    // A volume's used blocks are what the walk should find; what it cannot
    // see becomes the unseen tile.
    std::optional<std::int64_t> expected;
    // usedSpace may give no figure; the walk then has no expected size and its map no unseen node.
    if (target_->isVolume) expected = environment_.usedSpace(target_->path);
    if (assign(expectedBytes_, expected)) Q_EMIT expectedBytesChanged();

    DiskWalker::Options options;
    if (!app_.hasFullDiskAccess()) {
        const std::string library = trimmedPath(app_.paths().userLibrary());
        // Without full disk access these two folders under the user's library are left out of the
        // walk.
        options.skippedPaths = {library + "/Containers", library + "/Group Containers"};
    }
    auto walker = std::make_shared<DiskWalker>(std::move(options));
    walker_ = walker;

    const SystemPaths paths = app_.paths();
    auto pacer = std::make_shared<Pacer>(0.12);
    Patience::startOver();
    ++running_;
    // The task holds its own copy of link_, so the Link outlives the model while the task runs.
    QThreadPool::globalInstance()->start([link = link_, walker, pacer, path = target_->path, expected, paths] {
        auto root = walker->walk(path, [&link, &walker, &pacer](const DiskWalker::Progress& progress) {
            // Progress arrives on the worker thread; the pacer drops most of it so the GUI thread
            // is not flooded with posts.
            if (!pacer->allow()) return;
            link->post([link, walker, progress] { link->model->report(walker, progress); });
        });
        // Posted whether the walk finished or was cancelled, so running_ always comes back down.
        link->post([link, walker, root = std::move(root), expected, paths]() mutable {
            link->model->walkEnded(walker, std::move(root), expected, paths);
        });
    });
}

void DiskMapModel::report(const std::shared_ptr<DiskWalker>& walker, const DiskWalker::Progress& progress) {
    // Figures of an abandoned walk never reach the next one's screen.
    if (stage_ != Stage::scanning || walker != walker_) return;
    if (assign(scannedFiles_, progress.files)) Q_EMIT scannedFilesChanged();
    if (assign(scannedBytes_, progress.bytes)) Q_EMIT scannedBytesChanged();
    if (assign(scanningFolder_, progress.folder)) Q_EMIT scanningFolderChanged();
}

void DiskMapModel::walkEnded(const std::shared_ptr<DiskWalker>& walker, std::shared_ptr<DiskNode> root,
                             std::optional<std::int64_t> expected, const SystemPaths& paths) {
    // Decremented before any early return, so settle() below can see zero.
    --running_;
    Patience::keepRecord(paths);
    if (!walker_ || walker_ != walker || !root) { // stopped, or a newer walk started
        settle();
        return;
    }
    // The finished walk is no longer in progress, so a later stop has nothing to cancel.
    walker_.reset();
    if (expected) root->addUnseen(unseenBytes(*expected, root->size));
    setTree(root);
    setFocus(root);
    setHeldUpFolders(static_cast<int>(Patience::stuck().size()));
    // The stage turns to results only once the legend of the root is known, so the results open
    // complete.
    measureShares([this] {
        setStage(Stage::results);
        app_.sounds().play(SoundPlayer::Effect::sparkle, 1, 1);
    });
}

std::int64_t DiskMapModel::unseenBytes(std::int64_t expected, std::int64_t rootSize) {
    // Example: with 1,000 bytes used and 985 found, 15 is more than 10, so 15 bytes are unseen;
    // with 995 found the 5 are ignored, and a negative difference also gives 0.
    const std::int64_t missing = expected - rootSize;
    return missing > expected / 100 ? missing : 0;
}

void DiskMapModel::stop() {
    if (walker_) walker_->cancel();
    // Cleared so that the cancelled walk's walkEnded finds no match and only settles.
    walker_.reset();
    setStage(tree_ ? Stage::results : Stage::welcome);
}

// --- shares ------------------------------------------------------------------

void DiskMapModel::measureShares(std::function<void()> then) {
    // Without a focus nothing is measured and `then` runs at once.
    if (!focus_) {
        if (then) then();
        return;
    }
    // Each measurement carries its generation; only the newest may store its result.
    const std::uint64_t generation = ++shareGeneration_;
    ++running_;
    QThreadPool::globalInstance()->start(
        [link = link_, focus = std::shared_ptr<const DiskNode>(focus_), generation, then = std::move(then)]() mutable {
            auto shares = MapShares::measure(*focus);
            link->post([link, generation, shares = std::move(shares), then = std::move(then)] {
                DiskMapModel& model = *link->model;
                --model.running_;
                // Measurements overlap when the focus moves quickly: only the
                // newest one speaks for the focus on screen.
                if (generation == model.shareGeneration_) {
                    model.shares_ = shares;
                    Q_EMIT model.sharesChanged();
                }
                if (then) then();
                // The waiters are released only after `then` has run.
                model.settle();
            });
        });
}

// --- navigation ------------------------------------------------------------

void DiskMapModel::select(std::shared_ptr<DiskNode> node) {
    // Picking the same node again neither signals nor plays a sound.
    if (node == selected_) return;
    const bool picked = node != nullptr;
    selected_ = std::move(node);
    Q_EMIT selectedChanged();
    if (picked) app_.sounds().play(SoundPlayer::Effect::tick, 1, 0.5f);
}

void DiskMapModel::zoomInto(const std::shared_ptr<DiskNode>& node) {
    if (!node) return;
    // A file zooms to the folder holding it; a node whose parent is gone, or the focus itself,
    // changes nothing.
    std::shared_ptr<DiskNode> next = node->isFolder() ? node : node->parent.lock();
    if (!next || next == focus_) return;
    setFocus(std::move(next));
    setHovered(nullptr);
    app_.sounds().play(SoundPlayer::Effect::whoosh, 1.4f, 0.5f);
    measureShares();
}

void DiskMapModel::zoomOut() {
    if (!focus_) return;
    std::shared_ptr<DiskNode> up = focus_->parent.lock();
    // At the root there is no folder above, so nothing changes.
    if (!up) return;
    setFocus(std::move(up));
    setHovered(nullptr);
    app_.sounds().play(SoundPlayer::Effect::whoosh, 0.8f, 0.5f);
    measureShares();
}

QString DiskMapModel::displayName(const DiskNode& node) const {
    // The unseen and small-files nodes are named by MapLook rather than by a file name.
    switch (node.kind) {
        case DiskNode::Kind::unseen:
            return MapLook::unseenSpace();
        case DiskNode::Kind::smallFiles:
            return MapLook::smallFiles(node.fileCount);
        default:
            break;
    }
    // Only the root of the current tree takes the target's name.
    if (&node == tree_.get() && target_) return target_->name;
    return QFile::decodeName(QByteArray::fromStdString(node.name));
}

void DiskMapModel::reveal(const DiskNode& node) {
    switch (node.kind) {
        case DiskNode::Kind::unseen:
            // The unseen node has nothing on disk to show, so it plays no sound either.
            return;
        case DiskNode::Kind::folder:
        case DiskNode::Kind::smallFiles:
            environment_.reveal(node.path(), false);
            break;
        case DiskNode::Kind::package:
        case DiskNode::Kind::file:
            environment_.reveal(node.path(), true);
            break;
    }
    app_.sounds().play(SoundPlayer::Effect::select, 1, 1);
}

// --- for tests -----------------------------------------------------------------

void DiskMapModel::whenIdle(std::function<void()> done) {
    idleWaiters_.push_back(std::move(done));
    settle();
}

void DiskMapModel::settle() {
    if (running_ > 0) return;
    // The list is taken before the waiters run, so a waiter that calls whenIdle again is queued
    // afresh and run by its own settle.
    auto waiters = std::move(idleWaiters_);
    idleWaiters_.clear();
    for (auto& waiter : waiters) waiter();
}

} // namespace brightnook

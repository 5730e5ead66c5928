// A file's preview: its picture when the file is an image, a PDF document or
// a video the app can read, made off the GUI thread through the thumbnail
// caches, else its type's icon. The icon shows until the picture is ready.
#pragma once

#include "app/toolkit/look/Thumbnails.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QWidget>

#include <map>
#include <optional>
#include <set>
#include <string>

class QPainter;

namespace brightnook {

// Previews for views that paint many files: answers what is ready now and
// asks for the rest in the background, once per file and size; `ready`
// tells when a preview has come (or a file turned out to have none). What is
// still on its way when the source goes, or when cancelPending() says the
// files are no longer in view, is not made.
class PreviewSource final : public QObject {
    Q_OBJECT

public:
    explicit PreviewSource(QObject* parent = nullptr);
    ~PreviewSource() override;

    // The picture of `path` at `size` when the cache holds it; otherwise
    // nothing now, and a background request unless one is out, the file has
    // shown it has no picture, or its name is not an image's, a PDF's or a
    // video's.
    std::optional<QImage> preview(const std::string& path, int size);
    // How many requests are out now.
    std::size_t pending() const { return pending_.size(); }
    // Drops the requests still out: the next paint asks again for what it shows.
    void cancelPending();
    // Forgets which files turned out to have no picture, so that the next
    // paint asks for them again: one whose maker ran out of time on a busy
    // machine may have one by then (one recorded as having none answers at once).
    void forgetMisses() { without_.clear(); }

    // Paints the preview of `path` into `place`: the picture, fitted and with
    // rounded corners, or the file's icon.
    void paint(QPainter& painter, const QRectF& place, const std::string& path);

Q_SIGNALS:
    void ready();

private:
    std::map<QByteArray, Thumbnails::Cancel> pending_;
    std::set<QByteArray> without_; // files with no picture at that size
};

// One file's preview at `side` points, as a widget.
class FileThumbnail final : public QWidget {
    Q_OBJECT

public:
    FileThumbnail(const std::string& path, int side, QWidget* parent = nullptr);

    const std::string& path() const { return path_; }
    // Whether the picture is shown (not the icon).
    bool showsPicture() const;
    // Casts a soft shadow of black at `opacity`, `radius` wide, moved down by `drop`.
    void setShadow(double opacity, double radius, double drop);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::string path_;
    int side_;
    double shadowOpacity_ = 0;
    double shadowRadius_ = 0;
    double shadowDrop_ = 0;
    PreviewSource* source_;
};

} // namespace brightnook

// Real media files made on the spot with Qt alone: an application bundle with
// an .icns icon, a PDF document, a short Motion-JPEG video.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <cstdint>
#include <string>
#include <vector>

namespace brightnook::test {

inline QString qpath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// A square picture of `colour` with a white dot in its centre.
inline QImage iconPicture(int side, const QColor& colour) {
    QImage picture(side, side, QImage::Format_ARGB32);
    picture.fill(colour);
    QPainter painter(&picture);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(side * 0.4, side * 0.4, side * 0.2, side * 0.2));
    return picture;
}

// The bytes of an .icns file holding `picture`, written by Qt's ICNS writer.
inline QByteArray icnsBytes(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "icns");
    if (!writer.write(picture)) return {};
    return bytes;
}

// The bytes of an .icns file holding each of `pictures` as an entry of its
// own, in that order: the picture entries of what Qt's ICNS writer makes of
// each, under one header.
inline QByteArray icnsBytes(const std::vector<QImage>& pictures) {
    const auto length = [](const QByteArray& bytes, qsizetype at) {
        return qsizetype(std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24 |
                         std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16 |
                         std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8 |
                         std::uint32_t(static_cast<unsigned char>(bytes[at + 3])));
    };
    QByteArray body;
    for (const QImage& picture : pictures) {
        const QByteArray one = icnsBytes(picture);
        if (one.size() < 8) return {};
        for (qsizetype at = 8; at + 8 <= one.size();) {
            const qsizetype size = length(one, at + 4);
            if (size < 8 || at + size > one.size()) return {};
            if (one.mid(at, 4) != "TOC ") body += one.mid(at, size);
            at += size;
        }
    }
    QByteArray file("icns");
    const auto total = std::uint32_t(body.size() + 8);
    for (int shift = 24; shift >= 0; shift -= 8) file.append(char((total >> shift) & 0xFF));
    return file + body;
}

// <folder>/<name>.app with Contents/Info.plist holding `plistEntries` (XML
// dictionary entries) and each of `resources` (name, bytes) in
// Contents/Resources. Returns the bundle's path.
inline std::string makeBundle(const std::string& folder, const std::string& name, const std::string& plistEntries,
                              const std::vector<std::pair<std::string, QByteArray>>& resources = {}) {
    const std::string bundle = folder + "/" + name + ".app";
    QDir().mkpath(qpath(bundle + "/Contents/Resources"));
    QFile plist(qpath(bundle + "/Contents/Info.plist"));
    plist.open(QIODevice::WriteOnly);
    plist.write(QByteArray::fromStdString(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleIdentifier</key><string>com.example." +
        name + "</string><key>CFBundleName</key><string>" + name + "</string>" + plistEntries + "</dict></plist>\n"));
    plist.close();
    for (const auto& [file, bytes] : resources) {
        QFile out(qpath(bundle + "/Contents/Resources/" + file));
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
    }
    return bundle;
}

// A one-page PDF (A6) with a coloured band across its top half.
inline bool writePdf(const std::string& path, const QColor& band) {
    QPdfWriter writer(qpath(path));
    writer.setPageSize(QPageSize(QPageSize::A6));
    writer.setResolution(72);
    QPainter painter(&writer);
    if (!painter.isActive()) return false;
    const QRect page = painter.viewport();
    painter.fillRect(QRect(0, 0, page.width(), page.height() / 2), band);
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, page.height() / 2, page.width(), page.height() / 2), Qt::AlignCenter,
                     QStringLiteral("Brightnook"));
    return painter.end();
}

// A Motion-JPEG AVI of `frames` frames of `width` × `height` at `fps`: the
// first frame `first`, every later one `rest` — so a frame taken a little way
// in shows `rest` (video thumbnailers seek by whole seconds: make it ten
// seconds or longer).
inline bool writeVideo(const std::string& path, int width, int height, int fps, int frames, const QColor& first,
                       const QColor& rest) {
    // Two pictures, each encoded once: large videos stay quick to make.
    const auto jpeg = [&](const QColor& colour) {
        QImage frame(width, height, QImage::Format_RGB32);
        frame.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        return frame.save(&buffer, "JPG", 90) ? bytes : QByteArray();
    };
    const QByteArray firstBytes = jpeg(first), restBytes = frames > 1 ? jpeg(rest) : QByteArray();
    if (firstBytes.isEmpty() || (frames > 1 && restBytes.isEmpty())) return false;
    std::vector<QByteArray> jpegs;
    for (int i = 0; i < frames; ++i) jpegs.push_back(i == 0 ? firstBytes : restBytes);
    QByteArray out;
    const auto u32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
    };
    const auto u16 = [&out](std::uint16_t v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    };
    const auto tag = [&out](const char* fourcc) { out.append(fourcc, 4); };
    const auto patch = [&out](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    std::uint32_t largest = 0;
    for (const QByteArray& jpeg : jpegs) largest = std::max<std::uint32_t>(largest, std::uint32_t(jpeg.size()));

    tag("RIFF");
    const int riffSize = int(out.size());
    u32(0);
    tag("AVI ");
    tag("LIST");
    const int headerSize = int(out.size());
    u32(0);
    tag("hdrl");
    tag("avih");
    u32(56);
    u32(std::uint32_t(1000000 / fps));
    u32(largest * std::uint32_t(fps));
    u32(0);
    u32(0x10); // has an index
    u32(std::uint32_t(frames));
    u32(0);
    u32(1);
    u32(largest);
    u32(std::uint32_t(width));
    u32(std::uint32_t(height));
    for (int i = 0; i < 4; ++i) u32(0);
    tag("LIST");
    const int streamSize = int(out.size());
    u32(0);
    tag("strl");
    tag("strh");
    u32(56);
    tag("vids");
    tag("MJPG");
    u32(0);
    u16(0);
    u16(0);
    u32(0);
    u32(1);
    u32(std::uint32_t(fps));
    u32(0);
    u32(std::uint32_t(frames));
    u32(largest);
    u32(0xFFFFFFFF);
    u32(0);
    u16(0);
    u16(0);
    u16(std::uint16_t(width));
    u16(std::uint16_t(height));
    tag("strf");
    u32(40);
    u32(40);
    u32(std::uint32_t(width));
    u32(std::uint32_t(height));
    u16(1);
    u16(24);
    tag("MJPG");
    u32(std::uint32_t(width * height * 3));
    u32(0);
    u32(0);
    u32(0);
    u32(0);
    patch(streamSize, std::uint32_t(out.size() - streamSize - 4));
    patch(headerSize, std::uint32_t(out.size() - headerSize - 4));

    tag("LIST");
    const int moviSize = int(out.size());
    u32(0);
    const int movi = int(out.size());
    tag("movi");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> index;
    for (const QByteArray& jpeg : jpegs) {
        index.emplace_back(std::uint32_t(out.size() - movi), std::uint32_t(jpeg.size()));
        tag("00dc");
        u32(std::uint32_t(jpeg.size()));
        out.append(jpeg);
        if (jpeg.size() % 2) out.append('\0');
    }
    patch(moviSize, std::uint32_t(out.size() - moviSize - 4));
    tag("idx1");
    u32(std::uint32_t(index.size() * 16));
    for (const auto& [offset, size] : index) {
        tag("00dc");
        u32(0x10); // a key frame
        u32(offset);
        u32(size);
    }
    patch(riffSize, std::uint32_t(out.size() - 8));

    QFile file(qpath(path));
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

} // namespace brightnook::test

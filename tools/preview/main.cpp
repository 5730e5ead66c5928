// brightnook-preview document|video SIDE MEMORY < FILE > PREVIEW.png
//
// Makes the preview of the document or video open on its standard input,
// fitting SIDE × SIDE pixels, and writes it to its standard output as a PNG.
// The app runs it for each such preview, so that reading the file costs this
// process, not the window: it takes at most MEMORY bytes more than it holds
// once started, leaves no core file, dies with the app, and ends itself after
// 20 seconds of processor time or 120 of wall time (the app ends it too when
// it runs too long). Before it reads the file it gives up every right it does
// not need: no network, no programs or processes, no writing, no tracing.
// Exit status 0 with a picture written; 1 when the file has no preview; 2 for
// a wrong command line; 3 when it cannot confine itself; 4 when its reader
// ran out of time before it could tell (on a busy machine a good file may).
#include "core/platform/Confinement.h"
#include "tools/preview/PreviewMakers.h"

#include <QFile>
#include <QImageWriter>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <typename Number>
std::optional<Number> number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int usage() {
    std::fputs("usage: brightnook-preview document|video SIDE MEMORY < FILE > PREVIEW.png\n", stderr);
    return 2;
}

int run(int argc, char** argv) {
    if (argc != 4) return usage();
    const std::string_view kind = argv[1];
    const std::optional<int> side = number<int>(argv[2]);
    const std::optional<std::uint64_t> memory = number<std::uint64_t>(argv[3]);
    if ((kind != "document" && kind != "video") || !side || !memory) return usage();
    if (*side < 1 || *side > 4096 || *memory == 0) return usage();
    using namespace brightnook::PreviewMakers;
    // Processor time is the bound that holds a hostile file; the wall time is
    // given what a busy machine needs.
    if (!brightnook::platform::confineThisProcess(*memory, processorTimeLimitSeconds, wallTimeLimitSeconds)) return 3;
    struct stat info {};
    if (::fstat(STDIN_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return 1;
    const auto start = std::chrono::steady_clock::now();
    const std::optional<QImage> preview =
        kind == "document" ? document(STDIN_FILENO, *side) : video(STDIN_FILENO, *side);
    if (!preview || preview->isNull()) {
        // A reader stopped by its time limit answers as one that found nothing.
        const auto limit =
            std::chrono::milliseconds(kind == "document" ? documentTimeLimitMilliseconds : videoTimeLimitMilliseconds);
        return std::chrono::steady_clock::now() - start >= limit ? 4 : 1;
    }
    QFile out;
    if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) return 1;
    QImageWriter writer(&out, "PNG");
    return writer.write(*preview) && out.flush() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Whatever the libraries still hold is the kernel's to take back: no
    // destructors, no leak report, only the answer.
    std::_Exit(run(argc, argv));
}

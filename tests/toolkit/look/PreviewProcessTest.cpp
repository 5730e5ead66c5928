// Previews of documents and videos are made by a program of their own, in a
// process bounded in time and memory: whatever that process does, the app
// gets a preview or none, and nothing of it is left running.
#include "app/toolkit/look/Thumbnails.h"
#include "core/platform/BoundedProcess.h"
#include "core/platform/MainBundle.h"
#include "tests/support/EncodedVideos.h"
#include "tests/support/EscapingProgram.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/Polling.h"
#include "tests/support/PreviewProgram.h"
#include "tests/support/TestSupport.h"
#include "tools/preview/PreviewMakers.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brightnook {
namespace {

// Puts the program at `path` in the real program's place for one test.
class ProgramInPlace final {
public:
    explicit ProgramInPlace(const std::string& path) { Thumbnails::setPreviewProgram(path); }
    ~ProgramInPlace() {
        Thumbnails::setPreviewProgram(std::string(BRIGHTNOOK_PREVIEW_TOOL));
        Thumbnails::setProcessLimits({});
    }
    ProgramInPlace(const ProgramInPlace&) = delete;
    ProgramInPlace& operator=(const ProgramInPlace&) = delete;
};

using StandIn = test::PreviewStandIn;
using SharedFolder = test::SharedThumbnails;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

// A process that is gone, or dead and waiting for its parent to take note.
bool dead(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

// Started by a stand-in: it writes its own pid and that of a child of its
// own, whole, then waits for that child, which waits for ever.
constexpr const char* hangs = "sleep 600 &\necho \"$$ $!\" > \"$0.pids.part\"\nmv \"$0.pids.part\" \"$0.pids\"\nwait\n";

std::pair<pid_t, pid_t> pidsOf(const std::string& standIn) {
    std::istringstream stream(test::readFile(standIn + ".pids"));
    pid_t child = 0, grandchild = 0;
    stream >> child >> grandchild;
    return {child, grandchild};
}

// The program is the one beside the running executable unless a test says otherwise.
TEST(PreviewProcess, TheProgramLivesBesideTheApp) {
    Thumbnails::setPreviewProgram(std::nullopt);
    const std::string self = platform::runningExecutable();
    EXPECT_EQ(Thumbnails::previewProgram(), self.substr(0, self.rfind('/')) + "/brightnook-preview");
    Thumbnails::setPreviewProgram(std::string(BRIGHTNOOK_PREVIEW_TOOL));
    EXPECT_EQ(Thumbnails::previewProgram(), BRIGHTNOOK_PREVIEW_TOOL);
}

// Documents and videos are read by the program: it gets the open file, the
// kind and the side it should fit, and its picture is the preview. Images are
// read here.
TEST(PreviewProcess, DocumentsAndVideosAreMadeByTheProgram) {
    test::TempDir temp;
    QImage picture(100, 60, QImage::Format_RGB32);
    picture.fill(Qt::magenta);
    ASSERT_TRUE(picture.save(test::qpath(temp / "answer.png")));
    const std::string standIn = temp / "stand-in";
    StandIn program(
        standIn,
        "printf '%s\\n' \"$@\" > \"$0.arguments\"\ncat > \"$0.input\"\ncat \"" + (temp / "answer.png") + "\"\n");
    struct Case {
        const char* name;
        std::string content;
        const char* kind;
    };
    const Case cases[] = {{"Clip.avi", "frames of a video", "video"}, {"Letter.pdf", "%PDF-1.4 and more", "document"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(temp / c.name, c.content);
        const int madeBefore = Thumbnails::madeCount();
        const auto preview = Thumbnails::image(temp / c.name, 64);
        ASSERT_TRUE(preview.has_value());
        EXPECT_EQ(preview->size(), QSize(100, 60));
        EXPECT_EQ(preview->pixelColor(50, 30), QColor(Qt::magenta));
        EXPECT_EQ(Thumbnails::madeCount() - madeBefore, 1);
        EXPECT_EQ(lines(test::readFile(standIn + ".arguments")),
                  (std::vector<std::string>{c.kind, "128", std::to_string(Thumbnails::ProcessLimits{}.memoryBytes)}));
        EXPECT_EQ(test::readFile(standIn + ".input"), c.content);
        ASSERT_EQ(::unlink((standIn + ".arguments").c_str()), 0);
    }
    ASSERT_TRUE(picture.save(test::qpath(temp / "Photo.png")));
    ASSERT_TRUE(Thumbnails::image(temp / "Photo.png", 64).has_value());
    EXPECT_FALSE(test::exists(standIn + ".arguments"));
}

// The program gets none of the user's session (bus, display, agents): only
// what finds its libraries and the fonts a document names.
TEST(PreviewProcess, TheProgramGetsOnlyTheEnvironmentItNeeds) {
    test::TempDir temp;
    struct Variable {
        const char* name;
        const char* value;
        bool passed;
    };
    const Variable variables[] = {
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", false},
        {"DISPLAY", ":7", false},
        {"WAYLAND_DISPLAY", "wayland-0", false},
        {"SSH_AUTH_SOCK", "/run/user/1000/ssh-agent", false},
        {"XDG_RUNTIME_DIR", "/run/user/1000", false},
        {"XDG_DATA_DIRS", "/usr/local/share:/usr/share", true},
        {"FONTCONFIG_PATH", "/etc/fonts", true},
    };
    struct Restore {
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        ~Restore() {
            for (const auto& [name, value] : saved)
                value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
    } restore;
    for (const Variable& variable : variables) {
        const char* before = std::getenv(variable.name);
        restore.saved.emplace_back(variable.name, before ? std::optional<std::string>(before) : std::nullopt);
        ASSERT_EQ(::setenv(variable.name, variable.value, 1), 0);
    }
    QImage picture(10, 10, QImage::Format_RGB32);
    picture.fill(Qt::magenta);
    ASSERT_TRUE(picture.save(test::qpath(temp / "answer.png")));
    const std::string standIn = temp / "stand-in";
    StandIn program(standIn, "env > \"$0.environment\"\ncat \"" + (temp / "answer.png") + "\"\n");
    test::writeFile(temp / "Letter.pdf", "%PDF-1.4");
    ASSERT_TRUE(Thumbnails::image(temp / "Letter.pdf", 64).has_value());
    const std::vector<std::string> environment = lines(test::readFile(standIn + ".environment"));
    for (const Variable& variable : variables) {
        SCOPED_TRACE(variable.name);
        const bool found = std::find(environment.begin(), environment.end(),
                                     std::string(variable.name) + "=" + variable.value) != environment.end();
        EXPECT_EQ(found, variable.passed);
    }
    if (const char* home = std::getenv("HOME")) {
        EXPECT_NE(std::find(environment.begin(), environment.end(), std::string("HOME=") + home), environment.end());
    }
}

// Whatever goes wrong in the program gives no preview, the same as a file
// that has none; the program is ended if need be, and reaped.
TEST(PreviewProcess, AProgramThatFailsGivesNoPreview) {
    test::TempDir temp;
    QImage large(1000, 1000, QImage::Format_RGB32);
    large.fill(Qt::cyan);
    ASSERT_TRUE(large.save(test::qpath(temp / "large.png")));
    struct Case {
        const char* what;
        std::string script;
    };
    const Case cases[] = {
        {"crashes", "kill -SEGV $$\n"},
        {"fails", "exit 1\n"},
        {"answers nonsense", "echo nonsense\n"},
        {"answers a picture larger than asked", "cat \"" + (temp / "large.png") + "\"\n"},
        {"answers without end", "exec cat /dev/zero\n"},
    };
    test::writeFile(temp / "clip.avi", "frames");
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandIn program(temp / ("stand-in-" + std::to_string(index++)), c.script);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Thumbnails::image(temp / "clip.avi", 64).has_value());
        // None of them waits for the time limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    }
}

// A program that hangs is killed at the time limit with all it started, and
// the file has no preview.
TEST(PreviewProcess, AProgramThatHangsIsEndedAtItsTimeLimit) {
    test::TempDir temp;
    test::writeFile(temp / "clip.avi", "frames");
    // The limit must leave the stand-in time to say who it is: on a busy
    // machine it may not, and then the run is tried again with a longer one.
    for (int milliseconds = 400;; milliseconds *= 2) {
        ASSERT_LE(milliseconds, 25600) << "the stand-in never started";
        const std::string standIn = temp / ("stand-in-" + std::to_string(milliseconds));
        StandIn program(standIn, hangs);
        Thumbnails::setProcessLimits({milliseconds, Thumbnails::ProcessLimits{}.memoryBytes});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Thumbnails::image(temp / "clip.avi", 64).has_value());
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(milliseconds));
        if (!test::exists(standIn + ".pids")) continue;
        const auto [child, grandchild] = pidsOf(standIn);
        ASSERT_GT(child, 0);
        ASSERT_GT(grandchild, 0);
        // The program itself was reaped before the call returned; what it
        // started is dead, left for its new parent to reap.
        EXPECT_FALSE(test::exists("/proc/" + std::to_string(child)));
        EXPECT_TRUE(test::waitUntil([&] { return dead(grandchild); }));
        break;
    }
}

// A request cancelled while its program runs ends the program at once, and
// the file is not recorded as one without a preview.
TEST(PreviewProcess, ACancelledRequestEndsItsProgram) {
    test::TempDir temp;
    SharedFolder shared(temp / "thumbnails");
    test::writeFile(temp / "clip.avi", "frames");
    const std::string standIn = temp / "stand-in";
    StandIn program(standIn, hangs);
    Thumbnails::setProcessLimits({600'000, Thumbnails::ProcessLimits{}.memoryBytes});
    const Thumbnails::Cancel cancel = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> returned{false};
    std::optional<QImage> preview;
    std::thread request([&] {
        preview = Thumbnails::image(temp / "clip.avi", 64, cancel);
        returned = true;
    });
    struct Join {
        std::thread& thread;
        const Thumbnails::Cancel& cancel;
        ~Join() {
            cancel->store(true);
            thread.join();
        }
    } join{request, cancel};
    ASSERT_TRUE(test::waitUntil([&] { return test::exists(standIn + ".pids"); }));
    EXPECT_FALSE(returned);
    cancel->store(true);
    ASSERT_TRUE(test::waitUntil([&] { return returned.load(); }));
    EXPECT_FALSE(preview.has_value());
    EXPECT_FALSE(test::exists(Thumbnails::failFile(temp / "thumbnails", temp / "clip.avi")));
    const auto [child, grandchild] = pidsOf(standIn);
    EXPECT_FALSE(test::exists("/proc/" + std::to_string(child)));
    EXPECT_TRUE(test::waitUntil([&] { return dead(grandchild); }));
}

// A file whose program answered that it has no preview, or crashed on it,
// is recorded in the shared cache's fail folder as the desktop records it,
// and its program is not run again until the file changes; what says nothing
// of the file is not recorded.
TEST(PreviewProcess, AFileWithoutPreviewIsNotTriedAgainUntilItChanges) {
    test::TempDir temp;
    const std::string folder = temp / "thumbnails";
    SharedFolder shared(folder);
    struct Case {
        const char* what;
        const char* script;
        bool recorded;
    };
    const Case cases[] = {
        {"answers that it has none", "exit 1\n", true},
        {"crashes", "kill -SEGV $$\n", true},
        {"aborts", "kill -ABRT $$\n", true},
        {"answers nonsense", "echo nonsense\n", true},
        {"cannot bound itself", "exit 3\n", false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string clip = temp / ("clip" + std::to_string(index) + ".avi");
        test::writeFile(clip, "frames");
        const std::string standIn = temp / ("stand-in-" + std::to_string(index++));
        StandIn program(standIn, std::string("echo >> \"$0.runs\"\n") + c.script);
        const auto runs = [&] {
            return lines(test::exists(standIn + ".runs") ? test::readFile(standIn + ".runs") : "").size();
        };
        const std::string record = Thumbnails::failFile(folder, clip);
        EXPECT_FALSE(Thumbnails::image(clip, 64).has_value());
        ASSERT_EQ(runs(), 1u);
        ASSERT_EQ(test::exists(record), c.recorded);
        struct stat info {};
        ASSERT_EQ(::stat(clip.c_str(), &info), 0);
        if (c.recorded) {
            const QImage entry(test::qpath(record));
            ASSERT_FALSE(entry.isNull());
            EXPECT_EQ(entry.text(QStringLiteral("Thumb::URI")).toStdString(), Thumbnails::fileUri(clip));
            EXPECT_EQ(entry.text(QStringLiteral("Thumb::MTime")).toLongLong(), info.st_mtim.tv_sec);
            EXPECT_EQ(record.substr(0, folder.size() + 17), folder + "/fail/brightnook-");
        }
        // Asked again, at this size or another, it runs only when not recorded.
        EXPECT_FALSE(Thumbnails::image(clip, 64).has_value());
        EXPECT_FALSE(Thumbnails::image(clip, 200).has_value());
        EXPECT_EQ(runs(), c.recorded ? 1u : 3u);
        // Changed, it is tried again.
        const timespec times[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec + 100, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, clip.c_str(), times, 0), 0);
        const std::size_t before = runs();
        EXPECT_FALSE(Thumbnails::image(clip, 64).has_value());
        EXPECT_EQ(runs(), before + 1);
    }
}

// A program that ran out of time, at any of its bounds, or was killed says
// nothing of the file: on a busy machine a good file may take long. It is not
// recorded, and asked again (the next search), it gets its preview.
TEST(PreviewProcess, AFileWhoseProgramRanOutOfTimeGetsItsPreviewNextTime) {
    test::TempDir temp;
    const std::string folder = temp / "thumbnails";
    SharedFolder shared(folder);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::magenta);
    ASSERT_TRUE(picture.save(test::qpath(temp / "answer.png")));
    struct Case {
        const char* what;
        const char* firstRun;
        bool endedHere; // by the app, at its wall bound
    };
    const Case cases[] = {
        {"passes the app's time limit", "exec sleep 600\n", true},
        {"passes its own processor time", "kill -XCPU $$\n", false},
        {"passes its own wall time", "kill -ALRM $$\n", false},
        {"is killed", "kill -KILL $$\n", false},
        {"says its reader ran out of time", "exit 4\n", false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string clip = temp / ("clip" + std::to_string(index) + ".avi");
        test::writeFile(clip, "frames");
        const std::string standIn = temp / ("stand-in-" + std::to_string(index++));
        // The first run counts itself and runs out of time; later ones answer.
        StandIn program(standIn,
                        "echo >> \"$0.runs\"\n"
                        "if [ \"$(wc -l < \"$0.runs\")\" -gt 1 ]; then exec cat \"" +
                            (temp / "answer.png") + "\"; fi\n" + c.firstRun);
        const auto runs = [&] {
            return lines(test::exists(standIn + ".runs") ? test::readFile(standIn + ".runs") : "").size();
        };
        // Ended before it could count its run (a busy machine), it runs again with more time.
        for (int milliseconds = 1000; runs() == 0; milliseconds *= 2) {
            ASSERT_LE(milliseconds, 32000) << "the stand-in never started";
            if (c.endedHere) Thumbnails::setProcessLimits({milliseconds, Thumbnails::ProcessLimits{}.memoryBytes});
            EXPECT_FALSE(Thumbnails::image(clip, 64).has_value());
        }
        ASSERT_EQ(runs(), 1u);
        EXPECT_FALSE(test::exists(Thumbnails::failFile(folder, clip)));
        Thumbnails::setProcessLimits({});
        const auto preview = Thumbnails::image(clip, 64);
        EXPECT_EQ(runs(), 2u);
        ASSERT_TRUE(preview.has_value());
        EXPECT_EQ(preview->pixelColor(20, 15), QColor(Qt::magenta));
        EXPECT_TRUE(test::exists(Thumbnails::sharedFile(folder, clip, 128)));
        EXPECT_FALSE(test::exists(Thumbnails::failFile(folder, clip)));
    }
}

// On a machine busy with other work the program, at its low priority, waits
// long for the processor: its wall time is many times its processor time,
// and it is given that time. Here it shares one processor with eight busy
// loops, which stretch a preview of a fraction of a second of processor
// time over tens of seconds.
TEST(PreviewProcess, AProgramStarvedOfTheProcessorStillAnswers) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int processor = -1;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &allowed)) processor = i;
    ASSERT_GE(processor, 0);
    test::TempDir temp;
    ASSERT_TRUE(test::writeVideo(temp / "Clip.avi", 160, 90, 2, 24, Qt::black, Qt::yellow));
    // The loops are of the program's process group: they end with it.
    const std::string pin = "/usr/bin/taskset -c " + std::to_string(processor);
    StandIn program(temp / "starved",
                    "i=0\nwhile [ $i -lt 8 ]; do " + pin +
                        " sh -c 'while :; do :; done' & i=$((i+1)); done\n/usr/bin/nice -n 10 " + pin +
                        " \"" BRIGHTNOOK_PREVIEW_TOOL "\" \"$@\"\n");
    const auto start = std::chrono::steady_clock::now();
    const auto preview = Thumbnails::image(temp / "Clip.avi", 64);
    const auto took = std::chrono::steady_clock::now() - start;
    // Only a machine so busy that even the program's wall time ran out may end it.
    if (!preview && took >= std::chrono::seconds(PreviewMakers::wallTimeLimitSeconds))
        GTEST_SKIP() << "the processor was too busy even for the program's wall time";
    ASSERT_TRUE(preview.has_value()) << "ended after " << std::chrono::duration_cast<std::chrono::seconds>(took).count()
                                     << " s";
    EXPECT_EQ(preview->width(), 128);
}

// One file whose program never finishes holds one of the processes that run
// side by side: the other files' previews arrive while it runs, also when
// each of them answers only once the others run beside it.
TEST(PreviewProcess, OneFileThatNeverFinishesHoldsUpNoOther) {
    test::TempDir temp;
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::yellow);
    ASSERT_TRUE(picture.save(test::qpath(temp / "answer.png")));
    const std::string standIn = temp / "stand-in";
    const std::string together = std::to_string(Thumbnails::sideBySidePrograms - 1);
    StandIn program(standIn,
                    "if [ \"$(head -c 4)\" = hang ]; then\n" + std::string(hangs) +
                        "fi\necho >> \"$0.running\"\n"
                        "while [ \"$(wc -l < \"$0.running\")\" -lt " +
                        together +
                        " ]; do sleep 0.01; done\n"
                        "cat \"" +
                        (temp / "answer.png") + "\"\n");
    Thumbnails::setProcessLimits({600'000, Thumbnails::ProcessLimits{}.memoryBytes});
    test::writeFile(temp / "stuck.pdf", "hang, for ever");
    constexpr int others = 7;
    for (int i = 0; i < others; ++i) test::writeFile(temp / ("clip" + std::to_string(i) + ".avi"), "frames");

    QObject context;
    std::vector<Thumbnails::Cancel> requests;
    // However the test ends, nothing of it stays running.
    struct CancelAll {
        std::vector<Thumbnails::Cancel>& requests;
        ~CancelAll() {
            for (auto& request : requests) request->store(true);
        }
    } cancelAll{requests};
    bool stuckAnswered = false;
    requests.push_back(
        Thumbnails::imageAsync(temp / "stuck.pdf", 32, &context, [&](std::optional<QImage>) { stuckAnswered = true; }));
    ASSERT_TRUE(test::waitUntil([&] { return test::exists(standIn + ".pids"); }));
    int arrived = 0;
    for (int i = 0; i < others; ++i)
        requests.push_back(Thumbnails::imageAsync(temp / ("clip" + std::to_string(i) + ".avi"), 32, &context,
                                                  [&](std::optional<QImage> image) {
                                                      EXPECT_TRUE(image.has_value());
                                                      ++arrived;
                                                  }));
    EXPECT_TRUE(test::waitUntil([&] { return arrived == others; }));
    EXPECT_FALSE(stuckAnswered);
    const auto [child, grandchild] = pidsOf(standIn);
    EXPECT_TRUE(test::exists("/proc/" + std::to_string(child)));
    requests.front()->store(true);
    EXPECT_TRUE(test::waitUntil([&] { return !test::exists("/proc/" + std::to_string(child)) && dead(grandchild); }));
}

// The real program within a memory bound too small for a large video's
// frame gives no preview, and within the usual bound gives one.
TEST(PreviewProcess, TheMemoryBoundHolds) {
    test::TempDir temp;
    // One frame of it alone (3840 × 2160, its colours at half the pixels) takes 12 MiB.
    ASSERT_TRUE(test::writeVideo(temp / "large.avi", 3840, 2160, 2, 24, Qt::red, Qt::blue));
    Thumbnails::setProcessLimits({Thumbnails::ProcessLimits{}.milliseconds, 8u << 20});
    EXPECT_FALSE(Thumbnails::image(temp / "large.avi", 64).has_value());
    Thumbnails::setProcessLimits({});
    const auto preview = Thumbnails::image(temp / "large.avi", 64);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->size(), QSize(128, 72));
}

// The program's answer for the file at `path`: its exit code and the picture
// it wrote, if any.
std::pair<int, QImage> previewOf(const std::string& path, const char* kind, int side) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {-1, {}};
    platform::ProcessBounds bounds;
    bounds.input = fd;
    bounds.outputLimit = 16u << 20;
    bounds.milliseconds = 60'000;
    const platform::BoundedResult run =
        platform::runBoundedProcess(BRIGHTNOOK_PREVIEW_TOOL, {kind, std::to_string(side), "1000000000"}, bounds);
    ::close(fd);
    QImage picture;
    picture.loadFromData(QByteArray::fromStdString(run.output), "PNG");
    return {run.signal ? 128 + run.signal : run.exitCode, picture};
}

// Videos in a container and raw streams alike get a frame for their
// preview, never larger than the video; damaged ones never crash the program.
TEST(PreviewProcess, VideosOfEveryKindGetAPreview) {
    test::TempDir temp;
    struct Case {
        const char* name;
        const char* muxer;
        const char* encoder;
    };
    const Case cases[] = {
        {"Clip.mp4", "mp4", "mpeg4"},     {"Clip.mov", "ipod", "libx264"},  {"Clip.m4v", "m4v", "mpeg4"},
        {"Clip.h264", "h264", "libx264"}, {"Clip.hevc", "hevc", "libx265"}, {"Clip.m2v", "mpeg2video", "mpeg2video"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::writeEncodedVideo(temp / c.name, c.muxer, c.encoder, 96, 64, 10, 30, Qt::red));
        // A damaged copy (a run of bytes a third of the way in overwritten)
        // gives a preview or none, but the program never crashes on it.
        std::string damaged = test::readFile(temp / c.name);
        for (std::size_t i = damaged.size() / 3; i < damaged.size() / 3 + 64 && i < damaged.size(); ++i)
            damaged[i] = char(i * 37);
        test::writeFile(temp / ("damaged-" + std::string(c.name)), damaged);
        const int damagedStatus = previewOf(temp / ("damaged-" + std::string(c.name)), "video", 128).first;
        EXPECT_TRUE(damagedStatus == 0 || damagedStatus == 1) << damagedStatus;
        const auto [status, preview] = previewOf(temp / c.name, "video", 128);
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(preview.isNull());
        if (preview.isNull()) continue;
        // Kept in proportion, to the nearest pixel.
        EXPECT_EQ(preview.width(), 96);
        EXPECT_NEAR(preview.height(), 64, 1);
        const QColor centre = preview.pixelColor(48, 32);
        EXPECT_GT(centre.red(), 200);
        EXPECT_LT(centre.green(), 60);
        EXPECT_LT(centre.blue(), 60);
    }
    // And so in the app, raw streams included, in a sandbox and without one.
    for (const test::Road road : {test::Road::sandbox, test::Road::noSandbox}) {
        SCOPED_TRACE(test::nameOf(road));
        test::RoadTaken taken(road);
        for (const char* name : {"Clip.m4v", "Clip.h264", "Clip.hevc", "Clip.m2v"}) {
            SCOPED_TRACE(name);
            // Not the preview made on the other road.
            const int side = road == test::Road::sandbox ? 64 : 65;
            const auto preview = Thumbnails::image(temp / name, side);
            ASSERT_TRUE(preview.has_value());
            EXPECT_EQ(preview->width(), 96);
        }
    }
}

// The thumbnailer opens the decoder of every stream it finds while it looks
// into a video, and makes its frame of the first video stream: a video is
// previewed only when every one of its streams is read by a listed decoder.
// A second video stream, a sound track or a cover of another kind leaves it
// without a preview; the usual sound track beside its picture does not.
TEST(PreviewProcess, OnlyListedDecodersReadAVideo) {
    test::TempDir temp;
    using Kind = test::EncodedStream::Kind;
    struct Case {
        const char* name;
        const char* muxer;
        std::vector<test::EncodedStream> streams;
        bool previewed;
    };
    const Case cases[] = {
        {"Lossless first.mkv",
         "matroska",
         {{Kind::video, "ffv1", Qt::green, false}, {Kind::video, "mpeg4", Qt::red, true}},
         false},
        {"Lossless second.mkv",
         "matroska",
         {{Kind::video, "mpeg4", Qt::red, true}, {Kind::video, "ffv1", Qt::green, false}},
         false},
        {"Lossless sound.mkv",
         "matroska",
         {{Kind::video, "mpeg4", Qt::red, true}, {Kind::audio, "flac", Qt::black, false}},
         false},
        {"With a cover.mp4",
         "mp4",
         {{Kind::video, "mpeg4", Qt::red, true}, {Kind::cover, "png", Qt::blue, false}},
         false},
        {"With sound.mp4",
         "mp4",
         {{Kind::video, "mpeg4", Qt::red, true}, {Kind::audio, "aac", Qt::black, false}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::writeEncodedStreams(temp / c.name, c.muxer, c.streams));
        const auto [status, preview] = previewOf(temp / c.name, "video", 128);
        EXPECT_EQ(status, c.previewed ? 0 : 1);
        ASSERT_EQ(!preview.isNull(), c.previewed);
        if (preview.isNull()) continue;
        // Made of the picture's stream.
        const QColor centre = preview.pixelColor(preview.width() / 2, preview.height() / 2);
        EXPECT_GT(centre.red(), 200);
        EXPECT_LT(centre.green(), 60);
        EXPECT_LT(centre.blue(), 60);
    }
}

// A preview made for an app started from a terminal neither types into that
// terminal nor writes to it, whatever the program tries: it has no terminal.
TEST(PreviewProcess, APreviewFromATerminalTypesNothingIntoIt) {
    test::TempDir temp;
    const std::string standIn = temp / "terminal";
    ASSERT_TRUE(test::copyEscapingProgram(standIn));
    test::writeFile(temp / "clip.avi", "frames");
    test::KillNaming leftovers(temp.path());
    ProgramInPlace program(standIn);
    for (const test::Road road : {test::Road::sandbox, test::Road::noSandbox}) {
        SCOPED_TRACE(test::nameOf(road));
        test::RoadTaken taken(road);
        if (road == test::Road::sandbox && !platform::sandboxAvailable()) {
            std::cout << "no sandbox can be made here: only the road without one is tried\n";
            continue;
        }
        // A terminal of the test's own, raw, so that anything typed into it
        // can be read at once.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        struct Close {
            std::vector<int> fds;
            ~Close() {
                for (const int fd : fds) ::close(fd);
            }
        } close{{master}};
        char name[128] = {};
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
        const int terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        ASSERT_GE(terminal, 0);
        close.fds.push_back(terminal);
        termios settings{};
        ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
        ::cfmakeraw(&settings);
        ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &settings), 0);
        ASSERT_EQ(::fcntl(master, F_SETFL, O_NONBLOCK), 0);

        // The app, started from that terminal: its process leads the
        // terminal's session.
        const pid_t app = ::fork();
        ASSERT_GE(app, 0);
        if (app == 0) {
            if (::setsid() < 0) ::_exit(10);
            const int controlling = ::open(name, O_RDWR);
            if (controlling < 0 || ::ioctl(controlling, TIOCSCTTY, 0) != 0) ::_exit(11);
            if (::open("/dev/tty", O_RDWR) < 0) ::_exit(12);
            ::_exit(Thumbnails::image(temp / "clip.avi", 8).has_value() ? 0 : 1);
        }
        int status = -1;
        const bool ended = test::waitUntil([&] { return ::waitpid(app, &status, WNOHANG) == app; });
        if (!ended) {
            ::kill(app, SIGKILL);
            ::waitpid(app, &status, 0);
        }
        ASSERT_TRUE(ended);
        // The stand-in tried all it tries and answered its picture.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const auto waiting = [](int fd) {
            std::string text;
            char buffer[256];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
            return text;
        };
        EXPECT_EQ(waiting(terminal), "") << "typed into the terminal";
        EXPECT_EQ(waiting(master), "") << "written to the terminal";
    }
}

// A program that moves itself out of its process group, cancels its alarm
// and ignores every signal it may is ended at the time limit all the same,
// and the call returns in time, in a sandbox and without one.
TEST(PreviewProcess, AProgramThatLeavesItsGroupIsEndedAtItsTimeLimit) {
    test::TempDir temp;
    const std::string standIn = temp / "group";
    ASSERT_TRUE(test::copyEscapingProgram(standIn));
    test::writeFile(temp / "clip.avi", "frames");
    test::KillNaming leftovers(temp.path());
    ProgramInPlace program(standIn);
    constexpr int limit = 1500;
    Thumbnails::setProcessLimits({limit, Thumbnails::ProcessLimits{}.memoryBytes});
    for (const test::Road road : {test::Road::sandbox, test::Road::noSandbox}) {
        SCOPED_TRACE(test::nameOf(road));
        test::RoadTaken taken(road);
        if (road == test::Road::sandbox && !platform::sandboxAvailable()) {
            std::cout << "no sandbox can be made here: only the road without one is tried\n";
            continue;
        }
        std::atomic<bool> returned{false};
        std::optional<QImage> preview;
        const auto start = std::chrono::steady_clock::now();
        std::thread request([&] {
            preview = Thumbnails::image(temp / "clip.avi", road == test::Road::sandbox ? 8 : 9);
            returned = true;
        });
        // However the test goes, the program is gone before the request is joined.
        struct Join {
            std::thread& thread;
            const std::string& token;
            ~Join() {
                for (const pid_t pid : test::livingProcessesNaming(token)) ::kill(pid, SIGKILL);
                thread.join();
            }
        } join{request, temp.path()};
        ASSERT_TRUE(test::waitUntil([&] { return returned.load(); })) << "the request outlasts its time limit";
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(preview.has_value());
        EXPECT_GE(took, std::chrono::milliseconds(limit));
        // A busy machine may be slow to start the program, never by many seconds.
        EXPECT_LT(took, std::chrono::milliseconds(limit + platform::endGraceMilliseconds + 10'000));
        EXPECT_TRUE(test::waitUntil([&] { return test::livingProcessesNaming(temp.path()).empty(); }));
    }
}

} // namespace
} // namespace brightnook

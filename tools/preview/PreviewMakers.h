// The makers of previews that read documents and videos. They run in
// brightnook-preview, a process of its own for each preview, never in the
// window's: a huge or hostile file costs that process its memory and time.
#pragma once

#include <QImage>

#include <optional>

namespace brightnook::PreviewMakers {

// Drawing a document's page, or reading a video, stops after its time limit;
// whatever the time is spent on, the whole process ends after its own: of
// processor time (all its threads together), which a hostile file spends, or
// of wall time, which on a busy machine is many times that, since the process
// waits for the processor at a low priority. The makers' limits are of wall
// time too, and come a little before the process's.
inline constexpr int documentTimeLimitMilliseconds = 110'000;
inline constexpr int videoTimeLimitMilliseconds = 110'000;
inline constexpr int processorTimeLimitSeconds = 20;
inline constexpr int wallTimeLimitSeconds = 120;

// The first page of the PDF document open at `fd`, fitting `side` × `side`;
// nothing when it is damaged, encrypted or too slow to draw.
std::optional<QImage> document(int fd, int side);

// A frame a little way into the video open at `fd`, fitting `side` × `side`
// and never larger than the video; nothing when it has none.
std::optional<QImage> video(int fd, int side);

} // namespace brightnook::PreviewMakers

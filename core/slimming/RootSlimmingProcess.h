// The helper's own process: limits, session and signals of its own, whatever
// the caller set, and its hold on the asking user's work folders for its whole
// run, so that no start of the app settles a step the helper still carries out.
#pragma once

#include "core/platform/Descriptor.h"
#include "core/slimming/RootSlimming.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brightnook::RootSlimming {

// Moves the helper into a control group of root's, sets the limits it relies
// on (open files, file size, stack, memory, processor time; no core file),
// leaves the caller's session and process group, and ignores the signals a
// terminal sends. Before anything else. Why not, when it could not; where
// the system offers no control group of root's, the run goes on in the
// caller's and `say` is told so. The group it made goes when the helper ends.
std::optional<std::string> takeOwnProcess(const std::function<void(const std::string&)>& say = {});

// The work folder of a request: the asking user's folder that holds the
// place its original goes to or comes from.
std::string workFolderOf(const Request& request);

// Locks (flock) the work folder of every request, each once, for as long as
// the descriptors are kept. A folder that cannot be opened is passed by: the
// request then finds its places gone. A folder another process holds is
// waited for up to `wait`; when it is still held, `busy` says so for its
// requests, which are then not carried out.
std::vector<platform::Descriptor> holdWorkFolders(const std::vector<Request>& requests, std::vector<bool>& busy,
                                                  std::chrono::milliseconds wait = std::chrono::seconds(20));

// Whether a helper holds the work folder at `path` now (tested without
// waiting). When it does not and `keep` is given, the caller holds it in
// `*keep` until that goes, so that no helper starts on it meanwhile.
bool helperHolds(const std::string& path, platform::Descriptor* keep = nullptr);

} // namespace brightnook::RootSlimming

// brightnook-slim-bench: slims one application bundle the way the Slim Down
// section does, from plan to committed, and prints what each stage took.
//
//   brightnook-slim-bench seal <bundle>          seals the bundle and signs its
//                                                main executable (setup, untimed)
//   brightnook-slim-bench slim <bundle> <home>   plan, prepare, commit; <home> is
//                                                a sandbox root on the bundle's
//                                                volume (support folder, Trash)
//   brightnook-slim-bench slim <bundle> <home> <helper>
//                                                the same by the administrator
//                                                road: the user's process only
//                                                plans, <helper> (trusted here)
//                                                makes and swaps in the copy
//
// Its runner runs scripts with /bin/sh, as the tests' runner does: run as
// root, the helper runs as root, as it would behind the prompt.
#include "core/foundation/SystemPaths.h"
#include "core/platform/Process.h"
#include "core/slimming/Slimmer.h"
#include "support/SignatureBuilder.h"

#include <chrono>
#include <cstdio>
#include <string>

using namespace brightnook;

namespace {

class ShellRunner final : public PrivilegedRunner {
public:
    std::optional<PrivilegeError> run(const std::string& script, const std::string&) const override {
        const auto result = platform::runProcess("/bin/sh", {"-s"}, script);
        if (result.exitCode == 0) return std::nullopt;
        return PrivilegeError::failed(result.errorOutput);
    }
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int usage(const char* self) {
    std::fprintf(stderr, "usage: %s seal <bundle>\n       %s slim <bundle> <sandbox root> [helper]\n", self, self);
    return 2;
}

int slim(const std::string& bundle, const std::string& root, const std::string& helper) {
    InstalledApp app;
    app.url = cleanPath(bundle);
    app.name = lastComponent(app.url);
    if (app.name.ends_with(".app")) app.name.resize(app.name.size() - 4);
    app.bundleID = "com.example.bench";
    app.executableName = app.name;
    app.architectures = {CPUFamily::arm, CPUFamily::intel};

    SlimmerEnvironment environment;
    if (!helper.empty()) {
        // The user may write neither the app nor its folder: the administrator road.
        environment.canWrite = [app = app.url](const std::string& path) {
            return path != app && path != deletingLastComponent(app);
        };
        environment.helperTool = helper;
        environment.isTrusted = [](const std::string&) { return true; };
        environment.helperRecord = cleanPath(root) + "/HelperRecord"; // the test build's; the sandbox's own
    }
    const Slimmer slimmer(SystemPaths::sandbox(root), std::make_shared<ShellRunner>(), environment);
    const auto start = std::chrono::steady_clock::now();
    const SlimPlan plan = slimmer.plan(app, slimmer.appsOpenedWithRosetta());
    const double planned = secondsSince(start);
    if (plan.blocker) {
        std::fprintf(stderr, "blocked: %s\n", explanation(*plan.blocker).c_str());
        return 1;
    }
    auto prepared = slimmer.prepare(plan);
    const double preparedAt = secondsSince(start);
    if (!prepared) {
        std::fprintf(stderr, "prepare: %s\n", prepared.error().description().c_str());
        return 1;
    }
    const auto outcomes = slimmer.commit({*prepared});
    const double committedAt = secondsSince(start);
    if (outcomes.size() != 1 || !outcomes.front().record) {
        std::fprintf(stderr, "commit: %s\n",
                     outcomes.empty() ? "no outcome" : outcomes.front().error->description().c_str());
        return 1;
    }
    std::printf("files %zu, estimated %lld, saved %lld bytes; plan %.3f s, prepare %.3f s, commit %.3f s\n",
                plan.files.size(), static_cast<long long>(plan.estimatedSavings()),
                static_cast<long long>(outcomes.front().record->savedBytes), planned, preparedAt - planned,
                committedAt - preparedAt);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "seal" && argc == 3) {
        if (test::sealBundle(argv[2])) return 0;
        std::fprintf(stderr, "cannot seal %s\n", argv[2]);
        return 1;
    }
    if (command == "slim" && (argc == 4 || argc == 5)) return slim(argv[2], argv[3], argc == 5 ? argv[4] : "");
    return usage(argv[0]);
}

// Real mounts for tests, made in a forked child that has a mount namespace of
// its own, so nothing it mounts is seen by the rest of the system and every
// mount goes away with the child, whatever the test does.
#pragma once

#include <functional>
#include <string>

namespace brightnook::test {

// What runInPrivateMounts answers when the child could not get a private
// mount namespace (not root, no CAP_SYS_ADMIN, a sandbox that forbids it).
// Outside 0..255, so no exit status is mistaken for it.
constexpr int noPrivateMounts = 1000;

// Runs `body` in a forked child that first calls unshare(CLONE_NEWNS) and
// makes "/" recursively private. Returns the body's value as the child's exit
// status (0..255; 253 when it threw), -1 when the child could not be started
// or was killed by a signal, or noPrivateMounts. GoogleTest assertions made in
// the child do not reach the parent: the body returns a code that tells which
// check failed, and the parent asserts on it. With `output`, whatever the
// child writes to its standard output is gathered there (for messages that
// explain a failing code).
int runInPrivateMounts(const std::function<int()>& body, std::string* output = nullptr);

// For use inside the body: mounts a fresh tmpfs of `bytes` at `at` (an
// existing folder), or binds `from` onto `to`. False when mounting failed.
bool mountTmpfs(const std::string& at, long long bytes = 16ll << 20);
bool bindMount(const std::string& from, const std::string& to);
// Makes `folder` a read-only volume of its own: binds it onto itself and
// remounts that bind read-only. False when either failed.
bool bindReadOnly(const std::string& folder);

} // namespace brightnook::test

// Skips the test when the child could not make a private mount namespace.
#define BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status)                            \
    do {                                                                          \
        if ((status) == ::brightnook::test::noPrivateMounts)                      \
            GTEST_SKIP() << "cannot make a private mount namespace (needs root)"; \
    } while (0)

// A few long-lived reading threads that hash files under a watchdog, so a
// search costs a handful of threads rather than one or two per file.
//
// The calling thread watches the readers: one that stays silent inside a
// file for the watchdog's limit is given up on (the file joins the held-up
// list and gets no digest), left to finish on its own, and replaced by a new
// reader. Everything a reader touches is shared with it, so one given up on
// may outlive the pool.
#pragma once

#include "core/duplicates/DuplicateFinder.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace brightnook {

class DigestPool final {
public:
    struct Job {
        std::string path;
        std::int64_t size = 0;
        bool whole = false;
    };

    // `width` readers; at least 1.
    explicit DigestPool(int width = DuplicateFinder::window);
    // Readers that are idle end; one still reading ends when its file does.
    ~DigestPool();
    DigestPool(const DigestPool&) = delete;
    DigestPool& operator=(const DigestPool&) = delete;

    // Hashes every job, `width` at a time, and blocks until each has a
    // digest, failed, or was given up on; jobs without a digest are absent.
    // `read` hears of every piece read, from the reading threads. Once
    // `cancelled` answers true, jobs not yet started are dropped.
    std::map<std::string, DuplicateFinder::Digest> run(const std::vector<Job>& jobs,
                                                       const DuplicateFinder::PathReadFunction& read = {},
                                                       const std::function<bool()>& cancelled = {});

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace brightnook

// The argument vector a spawned program gets: the program itself, then its
// arguments, as the NUL-terminated array posix_spawn takes. Shared by the
// two ways a program is run.
#pragma once

#include <string>
#include <vector>

namespace brightnook::platform::detail {

class SpawnArguments {
public:
    SpawnArguments(const std::string& executable, const std::vector<std::string>& arguments) {
        storage_.reserve(arguments.size() + 1);
        storage_.push_back(executable);
        storage_.insert(storage_.end(), arguments.begin(), arguments.end());
        argv_.reserve(storage_.size() + 1);
        for (auto& argument : storage_) argv_.push_back(argument.data());
        argv_.push_back(nullptr);
    }
    SpawnArguments(const SpawnArguments&) = delete;
    SpawnArguments& operator=(const SpawnArguments&) = delete;

    char* const* argv() { return argv_.data(); }

private:
    std::vector<std::string> storage_;
    std::vector<char*> argv_;
};

} // namespace brightnook::platform::detail

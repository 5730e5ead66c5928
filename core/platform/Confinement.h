// A helper program that reads files from outside (documents, videos) gives up,
// once its libraries are loaded and before it reads a byte of the file, every
// right it does not need: should a decoder be made to run foreign code, that
// code can neither reach the network, nor start a program or a process, nor
// change a file, nor look into another process.
#pragma once

#include <cstdint>

namespace brightnook::platform {

// Called once at the helper's start, while it runs one thread. From then on:
// - it leaves no core file, dies with the process that started it, and may
//   take at most `bytes` more memory than it holds now (counted as the kernel
//   counts a process's data: its writable private mappings and its heap;
//   relative to now, so the bound also holds in a sanitizer build, which
//   reserves its shadow memory as it starts);
// - it ends after `seconds` of wall time or of processor time (of all its
//   threads together), however that time is spent;
// - it holds no descriptor but its standard input, output and error;
// - it cannot create a socket, start a program or a process (threads it may),
//   open a file for writing or make, change or remove one, trace or read
//   another process, nor gain privileges; where the kernel offers Landlock,
//   the file system is read-only to it besides, and it cannot read another
//   process's memory file, signal a process outside, connect anywhere or
//   execute anything.
// False when any of it could not be set; the helper then reads nothing.
bool confineThisProcess(std::uint64_t bytes, int seconds);

} // namespace brightnook::platform

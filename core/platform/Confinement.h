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
//   map at most `bytes` more memory than it has mapped now, shared memory
//   included (relative to now, so the bound also holds in a sanitizer
//   build, which reserves its shadow memory as it starts);
// - it ends after `processorSeconds` of processor time (of all its threads
//   together) or `wallSeconds` of wall time, however that time is spent;
// - it holds no descriptor but its standard input, output and error;
// - it may make only the system calls that loading libraries, reading and
//   decoding a file, running threads and writing its answer need, each in
//   this architecture's own form; every other call fails as unknown, one a
//   newer kernel adds too. Of those it may open files for reading only,
//   signal, read the limits of and name the processors of itself only, map
//   no shared memory but a view of a file, and start threads but no process.
//   So it cannot create a socket, start a program or a process, make,
//   change or remove a file or its rights or attributes, trace, signal or
//   reprioritise another process, take shared memory, a message queue, a
//   semaphore or a key, nor gain privileges. Where the kernel offers
//   Landlock, the file system is read-only to it besides, and it cannot
//   read another process's memory file, signal a process outside, connect
//   anywhere or execute anything.
// False when any of it could not be set; the helper then reads nothing.
bool confineThisProcess(std::uint64_t bytes, int processorSeconds, int wallSeconds);

} // namespace brightnook::platform

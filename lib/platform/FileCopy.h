// Copying a file's bytes between two open descriptors with the kernel's in-place copy
// (copy_file_range); between file systems where that cannot serve, with the kernel's page copy
// (sendfile), and by reading and writing where neither can.
//
// Thread-safety: may run on any thread; the descriptors belong to the caller.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// The block of one copy step: 1 MiB.
inline constexpr std::uint64_t kCopyBlockSize = 1048576;

// Called after each block with the bytes copied so far.
using TCopyProgress = std::function<void(std::uint64_t copied)>;

// Copies `size` bytes from the beginning of `in` to the beginning of `out`, in blocks of
// kCopyBlockSize; the source's own offset is not used, the target's may move. Returns 0, the
// errno of the call that failed, or ENODATA when the source ends before `size` bytes.
int CopyFileData(int in, int out, std::uint64_t size, const TCopyProgress& progress = nullptr);

}  // namespace platform

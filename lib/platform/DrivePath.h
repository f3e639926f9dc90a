// Windows paths on this system. A drive path "X:\a\b" stands for $VARNOR_DRIVES/x/a/b (default
// /var/lib/varnor/drives), so "C:\Varnor 4\Library" is "$VARNOR_DRIVES/c/Varnor 4/Library".
// POSIX paths are used as they are; a "\" in a configured path is a separator. Every default,
// configured value or fixed folder that is written as a Windows path goes through LocalPath.
//
// Thread-safety: both functions may run on any thread; the environment is read on each call.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The folder that holds one sub-folder per drive letter, without a trailing "/".
std::string DrivesRoot();
// The local path for a configured path: drive letters mapped, "\" turned into "/".
std::string LocalPath(std::string_view path);

}  // namespace platform

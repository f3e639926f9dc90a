// Windows paths on this system. A drive path "X:\a\b" stands for <drives>/x/a/b, so
// "C:\Varnor 4\Library" is "<drives>/c/Varnor 4/Library". POSIX paths are used as they are; a "\"
// in a configured path is a separator. Every default, configured value or fixed folder that is
// written as a Windows path goes through LocalPath where the folder is used; the configured text
// itself stays as it was written.
//
// The drives folder is the same for every program of one installation: $VARNOR_DRIVES when set,
// else the one recorded when a service was installed from the program's folder (`--install`
// records the $VARNOR_DRIVES it ran with in the machine key store), else /var/lib/varnor/drives.
// So a desktop program started without the service's environment names the same folders.
//
// Thread-safety: every function may run on any thread; the environment is read on each call, the
// key store whenever its file has changed.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The folder that holds one sub-folder per drive letter, without a trailing "/".
std::string DrivesRoot();
// The local path for a configured path: drive letters mapped, "\" turned into "/".
std::string LocalPath(std::string_view path);
// The inverse for a local path: one inside <drives>/<small letter> becomes that drive's path
// ("<drives>/c/ZIZAvuze" -> "C:\ZIZAvuze", "<drives>/c" -> "C:\"); any other path is returned
// as it is. The comparison is by text: the path is taken as given, not resolved.
std::string DrivePathOf(std::string_view localPath);

// Records for the service `serviceName`, installed as `programPath`, the drives folder it runs
// with, under its key of the machine key store ("ImagePath" and "Drives"), so every program of
// that folder reads the same. False when the key store cannot be written.
bool RecordDriveMapping(const std::string& serviceName, const std::string& programPath, const std::string& drivesRoot);
// Removes what RecordDriveMapping stored for the service.
void ForgetDriveMapping(const std::string& serviceName);

}  // namespace platform

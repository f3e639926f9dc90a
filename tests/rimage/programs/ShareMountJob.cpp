// Hands one job to the stand-in Rimage library from a mount namespace of its own, in which a share
// stands in as a tmpfs named like one ("//nas01/Produktion") at <folder>/share, its sub-folder
// "varnor" is bind-mounted at <folder>/bind and linked from <folder>/link. The mount table the
// wrapper reads is the kernel's own for this namespace, with the stand-in's file-system type given
// as "cifs" (the only thing changed). The job names the image through the link and the label and
// merge files through the bind mount.
// Argument: the folder. Exit code: 0 when the job was made, 77 when no mount namespace can be had
// here (not root), 1 on any other failure.
#include <sched.h>
#include <sys/mount.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "Rimage.h"
#include "platform/FileContent.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2) return 1;
  const std::string dir = argv[1];
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::cerr << "no mount namespace of its own\n";
    return 77;
  }
  try {
    fs::create_directories(dir + "/share");
    fs::create_directories(dir + "/bind");
    if (::mount("//nas01/Produktion", (dir + "/share").c_str(), "tmpfs", 0, "size=1m") != 0) {
      std::cerr << "no tmpfs can be mounted\n";
      return 77;
    }
    fs::create_directories(dir + "/share/varnor/work");
    for (const char* name : {"a.iso", "a.btw", "labelfile.mrg"}) std::ofstream(dir + "/share/varnor/work/" + name) << "x";
    if (::mount((dir + "/share/varnor").c_str(), (dir + "/bind").c_str(), nullptr, MS_BIND, nullptr) != 0) return 1;
    fs::create_directory_symlink(dir + "/share/varnor", dir + "/link");

    std::string table = platform::ReadFileBytes("/proc/self/mountinfo").value_or("");
    const std::string stand = " - tmpfs //nas01/Produktion ", share = " - cifs //nas01/Produktion ";
    for (std::size_t p; (p = table.find(stand)) != std::string::npos;) table.replace(p, stand.size(), share);
    std::cout << table;
    platform::WriteFileReplacing(dir + "/mountinfo", table);
    ::setenv("VARNOR_MOUNT_TABLE", (dir + "/mountinfo").c_str(), 1);

    varnor::TRimageApi api(RIMAGE_STANDIN, "");
    return api.ProductionOnlyJob(api.Connection(), dir + "/link/work/a.iso", dir + "/bind/work/a.btw",
                                 dir + "/bind/work/labelfile.mrg", "CDR", 1, 0, false)
               ? 0
               : 1;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

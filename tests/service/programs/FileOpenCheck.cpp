// Whether some process on this machine holds a file open, as the scan of /proc sees it: exit 0
// when held, 1 when not, 2 when the file cannot be looked at. Tests run it under the capability
// set of the service's unit, so they see what the service's scan sees there.
#include <sys/stat.h>

#include "platform/FileBusy.h"

int main(int argc, char** argv) {
  struct stat st {};
  if (argc != 2 || ::stat(argv[1], &st) != 0) return 2;
  return platform::IsFileOpenAnywhere(st.st_dev, st.st_ino) ? 0 : 1;
}

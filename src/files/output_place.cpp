#include "files/output_place.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

constexpr const char* NOT_A_FILE =
    "cannot be written: something other than a file stands at that name";

}  // namespace

bool output_can_be_replaced(const std::string& name, std::string* why) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return true;
#else
  struct stat there {};
  if (lstat(name.c_str(), &there) != 0 || S_ISREG(there.st_mode)) return true;
  // A link is replaced itself; it may stand only where it leads to a file,
  // or to nothing.
  struct stat target {};
  if (S_ISLNK(there.st_mode) && (stat(name.c_str(), &target) != 0 || S_ISREG(target.st_mode)))
    return true;
#endif
  *why = NOT_A_FILE;
  return false;
}

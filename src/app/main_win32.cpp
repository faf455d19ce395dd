// The command line as the system holds it, in UTF-16: the ANSI one has
// already lost each character its code page lacks. Every argument goes on
// as UTF-8, so a tag is taken as a piped answer in UTF-8 is.
#include <windows.h>

#include "app/program.h"

namespace {

// A command line holds at most 32767 units: each becomes at most three
// bytes, and each argument takes at least a unit and a separator.
constexpr int kLongestCommandLine = 32767;
char argumentBytes[3 * kLongestCommandLine + kLongestCommandLine / 2 + 2];
const char* arguments[kLongestCommandLine / 2 + 2];

}  // namespace

int wmain(int count, wchar_t** values) {
  if (count > kLongestCommandLine / 2 + 1) count = kLongestCommandLine / 2 + 1;
  char* next = argumentBytes;
  char* end = argumentBytes + sizeof argumentBytes;
  for (int i = 0; i < count; ++i) {
    int room = static_cast<int>(end - next);
    int made = WideCharToMultiByte(CP_UTF8, 0, values[i], -1, next, room, nullptr, nullptr);
    if (made == 0) {  // refused as no tag, never taken for one
      *next = 0;
      made = 1;
    }
    arguments[i] = next;
    next += made;
  }
  arguments[count] = nullptr;
  return RunProgram(count, arguments);
}

// Runs a program in this console and tells the console's text attribute
// before it and after it, as a program run next would find it:
//   console_attribute PROGRAM [ARGUMENT...]
// prints "attribute before XX after XX, exit N" and ends with 0. Ctrl-C
// and Ctrl-Break reach the program; this process outlives them.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

BOOL WINAPI Outlive(DWORD) {
  return TRUE;
}

bool Attribute(WORD* attribute) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return false;
  *attribute = info.wAttributes;
  return true;
}

}  // namespace

int wmain(int count, wchar_t**) {
  if (count < 2) return 2;
  // The command line after our own name, as it was given.
  const wchar_t* line = GetCommandLineW();
  bool quoted = false;
  for (; *line != 0 && (quoted || (*line != L' ' && *line != L'\t')); ++line)
    if (*line == L'"') quoted = !quoted;
  while (*line == L' ' || *line == L'\t') ++line;
  wchar_t command[32768];
  std::wcsncpy(command, line, 32767);
  command[32767] = 0;

  WORD before = 0, after = 0;
  if (!Attribute(&before)) return 3;
  SetConsoleCtrlHandler(Outlive, TRUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process))
    return 4;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  if (!Attribute(&after)) return 5;
  std::printf("attribute before %02X after %02X, exit %lu\r\n", before, after, exitCode);
  std::fflush(stdout);
  return 0;
}

// Runs a program in this console and tells the console's text attribute
// before it and after it, as a program run next would find it:
//   console_attribute [-a XX] [-k TEXT] PROGRAM [ARGUMENT...]
// prints "attribute before XX after XX, exit N" and ends with 0. With -a,
// the whole screen and the text take the attribute XX first, as cmd's
// color XX gives them. With -k, the program finds TEXT typed ahead as
// the console gives characters composed with Alt (Alt and the numeric
// keypad, or a pasted character with no key of its own): each on the
// release of Alt; then Enter. Ctrl-C and Ctrl-Break reach the program;
// this process outlives them.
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

// The command line after its first word, as it was given.
const wchar_t* AfterWord(const wchar_t* line) {
  bool quoted = false;
  for (; *line != 0 && (quoted || (*line != L' ' && *line != L'\t')); ++line)
    if (*line == L'"') quoted = !quoted;
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

void FillScreen(WORD attribute) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output, &info)) return;
  DWORD done = 0;
  FillConsoleOutputAttribute(output, attribute, info.dwSize.X * info.dwSize.Y, COORD{0, 0}, &done);
  SetConsoleTextAttribute(output, attribute);
}

INPUT_RECORD KeyEvent(bool down, WORD key, wchar_t character, DWORD state) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = key;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  record.Event.KeyEvent.dwControlKeyState = state;
  return record;
}

void TypeWithAlt(const wchar_t* text) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD done = 0;
  for (; *text != 0; ++text) {
    INPUT_RECORD alt[2] = {KeyEvent(true, VK_MENU, 0, LEFT_ALT_PRESSED),
                           KeyEvent(false, VK_MENU, *text, 0)};
    WriteConsoleInputW(input, alt, 2, &done);
  }
  INPUT_RECORD enter = KeyEvent(true, VK_RETURN, L'\r', 0);
  WriteConsoleInputW(input, &enter, 1, &done);
}

}  // namespace

int wmain(int count, wchar_t** words) {
  if (count < 2) return 2;
  const wchar_t* line = AfterWord(GetCommandLineW());
  const wchar_t* typed = nullptr;
  int first = 1;
  for (; first + 2 < count && words[first][0] == L'-'; first += 2) {
    if (std::wcscmp(words[first], L"-a") == 0)
      FillScreen(static_cast<WORD>(std::wcstoul(words[first + 1], nullptr, 16)));
    else if (std::wcscmp(words[first], L"-k") == 0)
      typed = words[first + 1];
    else
      return 2;
    line = AfterWord(AfterWord(line));
  }
  wchar_t command[32768];
  std::wcsncpy(command, line, 32767);
  command[32767] = 0;

  WORD before = 0, after = 0;
  if (!Attribute(&before)) return 3;
  SetConsoleCtrlHandler(Outlive, TRUE);
  if (typed != nullptr) TypeWithAlt(typed);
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

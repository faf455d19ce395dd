// Runs the built program the way a person would: in a pseudo-terminal whose
// screen is kept by libvterm, or with plain pipes and no terminal at all.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

constexpr int kDefaultColor = -1;  // a cell or pen with no colour of its own
constexpr int kForeignColor = -2;  // a colour outside the 16-colour palette

// The program under test is TAGDROP_BINARY unless the environment variable
// TAGDROP_RUN gives a command instead, its words separated by blanks (for
// example "/usr/lib/wine/wine64 /path/tagdrop.exe"); the program's own
// arguments follow it.
std::vector<std::string> ProgramCommand(const std::string& binary);

// True when that command runs the Windows build (its last word ends in
// ".exe"), so that tests can expect what differs by platform.
bool RunsWindowsBuild();
constexpr int kWaitMilliseconds = 10000;

struct SessionOptions {
  int rows = 25;
  int columns = 80;
  bool inputFromPipe = false;          // standard input a pipe instead of the terminal
  std::vector<std::string> arguments;  // after the program's name
  long fileSizeLimit = -1;             // RLIMIT_FSIZE of the program; -1 leaves it alone
  // Started as a shell starts a job: in a process group of its own, in
  // front on the terminal, under a parent that stays in the session (so a
  // stop signal stops it, as it would not an orphaned process group).
  bool asJob = false;
  std::vector<int> ignoredSignals;       // ignored when the program starts, as nohup leaves SIGHUP
  std::vector<std::string> environment;  // NAME=value, added to the test's own
  // What the terminal answers: libvterm's own replies (to a request for
  // its attributes and the like) unless silent; to a query of its
  // background colour (OSC 11), which libvterm leaves unanswered, this
  // reply when one is given.
  bool silent = false;
  std::string backgroundReply;
};

// How the process ended: by exit with a code, or by a signal.
struct ExitStatus {
  bool ended = false;
  int code = -1;
  int signal = 0;
};

class TerminalSession {
 public:
  TerminalSession(std::string binary, std::string directory, SessionOptions options = {});
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  bool Start();
  void Send(std::string_view keys);    // to the terminal, or to the input pipe
  void CloseInput();                   // end of input on the pipe
  void Signal(int signal);             // to the program alone
  bool Stopped() const;                // the program is stopped by a signal
  void Resize(int rows, int columns);  // the screen, as a window's new size
  // Text pasted as the terminal pastes it: between the marks of a paste
  // when the program has asked for them, else as it is.
  void Paste(std::string_view text);
  bool PastesMarked() const;  // the program has asked for pastes to be marked
  // Each wait takes in the program's output until the condition holds, the
  // program has ended or the time is up; true when the condition holds.
  bool WaitUntil(const std::function<bool()>& condition, int milliseconds = kWaitMilliseconds);
  bool WaitForText(std::string_view text, int milliseconds = kWaitMilliseconds);
  bool WaitForExit(int milliseconds = kWaitMilliseconds);
  void Settle(int milliseconds);  // takes in whatever arrives meanwhile

  std::string Row(int row) const;  // UTF-8, trailing blanks dropped
  std::string Screen() const;      // all rows, each ended by '\n'
  // Palette numbers (0-15: bit 0 blue, bit 1 green, bit 2 red, bit 3
  // bright), whichever way the terminal was told the colour: SGR 30-37 and
  // 90-97, 256-colour indexes, or RGB; kDefaultColor, or kForeignColor.
  int Foreground(int row, int column) const;
  int Background(int row, int column) const;  // the same for the cell's background
  bool Blinks(int row, int column) const;
  VTermPos Cursor() const;
  int PenForeground() const;
  termios Mode() const;  // the terminal's mode as the program has left it so far

  pid_t Program() const { return program_; }  // the process the keys and signals reach
  ExitStatus Status() const { return status_; }
  const std::string& StandardError() const { return standardError_; }
  const std::string& Output() const { return output_; }  // every byte written to the terminal
  const termios& ModeBeforeStart() const { return modeBefore_; }
  const termios& ModeAfterExit() const { return modeAfter_; }

 private:
  [[noreturn]] void RunChild(int slave, int errorWrite, int inputRead, int jobWrite);
  [[noreturn]] void RunAsJob(int jobWrite);
  void Pump(int milliseconds);
  void ReadInto(int& fd, bool toScreen);
  void ReapChild();
  void Answer(std::string_view output);
  friend void TakeTerminalReply(const char* bytes, size_t length, void* session);
  bool Finished() const;

  std::string binary_;
  std::string directory_;
  SessionOptions options_;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  pid_t child_ = -1;
  pid_t program_ = -1;  // the child itself, or the job it started
  int master_ = -1;
  bool masterDrained_ = false;  // the program's side of the terminal is closed
  int errorPipe_ = -1;
  int inputPipe_ = -1;
  ExitStatus status_;
  std::string standardError_;
  std::string output_;
  mutable std::string replies_;  // what libvterm has to say back, not yet sent
  std::string queryTail_;        // the end of the output, for a query split across reads
  termios modeBefore_{};
  termios modeAfter_{};
};

// A run with standard input, output and error all plain pipes.
struct PipedRun {
  std::string output;
  std::string error;
  ExitStatus status;
  long peakResidentKiB = 0;  // as the system counted it for the finished process
};
struct PipedOptions {
  std::vector<std::string> arguments;    // after the program's name
  std::vector<std::string> environment;  // NAME=value, added to the test's own
  bool asNobody = false;                 // drop root to uid and gid 65534 first
  long fileSizeLimit = -1;               // RLIMIT_FSIZE; -1 leaves it alone
  std::vector<int> closed;               // of descriptors 0-2, those the program starts without
  bool outputReaderGone = false;         // standard output a pipe whose reader has closed it
  int silenceMilliseconds = kWaitMilliseconds;  // a run silent this long is killed as hung
};
PipedRun RunWithPipes(const std::string& binary, const std::string& directory,
                      std::string_view input, const PipedOptions& options = {});

// A fresh directory under /tmp, removed with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& Path() const { return path_; }
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }
  // Creates missing parent directories; the bytes are written exactly.
  bool Write(const std::string& name, std::string_view bytes, mode_t mode = 0644) const;
  bool Read(const std::string& name, std::string* bytes) const;
  bool Exists(const std::string& name) const;  // a dangling link exists too
  mode_t Mode(const std::string& name) const;  // permission bits, or 0

 private:
  std::string path_;
};

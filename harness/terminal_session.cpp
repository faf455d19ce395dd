/*
 * Runs a command-line program under test and records what it shows and how it ends, either on a
 * pseudo-terminal whose output feeds a libvterm screen or on plain pipes. In a terminal session,
 * Start forks the child, and the waiting methods call Pump, which reads output, has Answer send
 * the terminal's replies and reaps the child. The screen therefore changes only while something
 * pumps, and the query methods show the state as of the last pump. A session is over once the
 * child is reaped and both output streams have ended. RunWithPipes does the whole run in one call,
 * and ScratchDirectory holds the files a run works on.
 */
#include "terminal_session.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

Clock::time_point DeadlineAfter(int milliseconds) {
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

// Encodes one code point. U+2500 takes the three-byte branch: 0x2500 >> 12 is 2, giving E2, the
// middle six bits are 0x14, giving 94, and the low six are 0, giving 80.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// ANSI numbers colours red, green, blue from bit 0; the palette blue,
// green, red. The bright bit is the same.
int PaletteOfAnsi(int ansi) {
  // Bits 0 and 2 change places; bits 1 and 3 stay. ANSI red 1 becomes 4, yellow 3 becomes 6, and
  // bright red 9 becomes 8 + 4 = 12.
  return (ansi & 8) | ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2);
}

struct Rgb {
  uint8_t red, green, blue;
};

// The 16 colours as RGB, in ANSI order: the values libvterm gives its own
// palette, and those of the classic text console, so an RGB colour sent
// for either maps back to its palette number and any other does not.
constexpr Rgb kVtermRgb[16] = {{0, 0, 0},       {224, 0, 0},    {0, 224, 0},    {224, 224, 0},
                               {0, 0, 224},     {224, 0, 224},  {0, 224, 224},  {224, 224, 224},
                               {128, 128, 128}, {255, 64, 64},  {64, 255, 64},  {255, 255, 64},
                               {64, 64, 255},   {255, 64, 255}, {64, 255, 255}, {255, 255, 255}};
constexpr Rgb kConsoleRgb[16] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                 {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                 {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                 {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// Gives a palette number from 0 to 15, kDefaultColor, or kForeignColor for a colour outside the
// 16. The default test comes first because libvterm marks a default colour with a flag beside its
// indexed or RGB form, so the later tests would match it too.
int ColorIndex(const VTermColor& color) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color)) return kDefaultColor;
  if (VTERM_COLOR_IS_INDEXED(&color))
    return color.indexed.idx < 16 ? PaletteOfAnsi(color.indexed.idx) : kForeignColor;
  // The order of the tables does not matter: the three colours found in both, black, (128, 128,
  // 128) and white, stand at the same index in each.
  for (const Rgb* table : {kVtermRgb, kConsoleRgb})
    for (int ansi = 0; ansi < 16; ++ansi)
      if (table[ansi].red == color.rgb.red && table[ansi].green == color.rgb.green &&
          table[ansi].blue == color.rgb.blue)
        return PaletteOfAnsi(ansi);
  return kForeignColor;
}

// Takes a status from waitpid or wait4 for a process that has ended. Only one of code and signal
// is set; the other keeps its initial value, which tells an exit from a death by signal.
ExitStatus StatusOf(int waitStatus) {
  ExitStatus status;
  status.ended = true;
  if (WIFEXITED(waitStatus)) status.code = WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) status.signal = WTERMSIG(waitStatus);
  return status;
}

// EAGAIN is retried at once because the terminal master is non-blocking. Any other error drops the
// rest without a report; with SIGPIPE ignored, a reader that has gone shows up here as EPIPE.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t done = write(fd, bytes.data(), bytes.size());
    if (done < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (done <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(done));
  }
}

// Reads what is there; false once the other end is gone.
bool ReadAvailable(int fd, std::string& into) {
  // The descriptor must be non-blocking, or the loop would wait in read once the data ran out.
  // Bytes that arrived before the end are kept even when the result is false.
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && errno == EAGAIN;  // EOF, or EIO from a master whose slave closed
  }
}

// Setting -1 makes a second call harmless and marks the stream as ended for Finished and for the
// loop in RunWithPipes.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The program starts with the dispositions a shell in front gives it:
// every signal at its default, whatever the test process ignores (SIGPIPE)
// or was started with ignored; a test that wants one ignored sets it just
// before the exec.
void ResetSignalsForChild() {
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
  }
  // The signal mask survives exec just as ignored signals do, so a signal blocked in the test
  // process would otherwise stay blocked in the program.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A negative size means no limit, while 0 is a real limit. A write that would start past the limit
// raises SIGXFSZ, or fails with EFBIG where that signal is ignored.
void LimitFileSize(long bytes) {
  if (bytes < 0) return;
  rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  setrlimit(RLIMIT_FSIZE, &limit);
}

// Runs only in a forked child. Because chdir comes first, a relative binary path containing a
// slash is looked up from the directory. A failed chdir and a failed exec both end in 127, and
// _exit keeps the child from flushing stdio buffers copied from the test process.
[[noreturn]] void ExecProgram(const std::string& binary, const std::string& directory,
                              const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> command = ProgramCommand(binary);
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of command, so command must be complete before this loop
  // and unchanged until the exec.
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  if (chdir(directory.c_str()) == 0) execvp(argv[0], argv.data());
  _exit(127);
}

}  // namespace

// TAGDROP_RUN, when it holds any word, replaces the binary altogether. It is split at spaces only,
// with no quoting: "run  a.exe" gives "run" from 0 to 3, then skips to 5 and gives "a.exe". The
// result has at least one word, which RunsWindowsBuild and ExecProgram rely on.
std::vector<std::string> ProgramCommand(const std::string& binary) {
  const char* run = getenv("TAGDROP_RUN");
  if (run == nullptr || *run == '\0') return {binary};
  std::vector<std::string> words;
  std::string text = run;
  for (std::size_t at = 0; (at = text.find_first_not_of(' ', at)) != std::string::npos;) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  if (words.empty()) return {binary};
  return words;
}

bool RunsWindowsBuild() {
  std::string last = ProgramCommand("").back();
  // The length test comes first because size() - 4 would wrap around for a shorter word.
  return last.size() >= 4 && last.compare(last.size() - 4, 4, ".exe") == 0;
}

// libvterm calls this while it handles input or a paste. The bytes are only gathered here; Answer
// and Paste decide whether they reach the program.
void TakeTerminalReply(const char* bytes, size_t length, void* session) {
  static_cast<TerminalSession*>(session)->replies_.append(bytes, length);
}

TerminalSession::TerminalSession(std::string binary, std::string directory, SessionOptions options)
    : binary_(std::move(binary)), directory_(std::move(directory)), options_(options) {
  vterm_ = vterm_new(options_.rows, options_.columns);
  vterm_set_utf8(vterm_, 1);
  // libvterm keeps this pointer, so the session must stay at the same address for as long as
  // vterm_ lives.
  vterm_output_set_callback(vterm_, TakeTerminalReply, this);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_reset(screen_, 1);
}

TerminalSession::~TerminalSession() {
  // A job is in its own process group and would outlive the child that plays its shell, so it is
  // killed separately. Waiting for the child afterwards leaves no zombie.
  if (program_ > 0 && program_ != child_ && !status_.ended) kill(program_, SIGKILL);
  if (child_ > 0 && !status_.ended) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  CloseFd(master_);
  CloseFd(errorPipe_);
  CloseFd(inputPipe_);
  vterm_free(vterm_);
}

// forkpty done by hand (openpty, fork, login_tty), so that the terminal's
// mode is read before the program can change it.
bool TerminalSession::Start() {
  signal(SIGPIPE, SIG_IGN);  // a write to a program that has ended must not end the test
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options_.rows);
  size.ws_col = static_cast<unsigned short>(options_.columns);
  int slave = -1;
  int errorEnds[2] = {-1, -1};
  int inputEnds[2] = {-1, -1};
  int jobEnds[2] = {-1, -1};
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) return false;
  // Without this the program would inherit the master side of its own terminal.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  tcgetattr(master_, &modeBefore_);
  if (pipe2(errorEnds, O_CLOEXEC) != 0) return false;
  if (options_.inputFromPipe && pipe2(inputEnds, O_CLOEXEC) != 0) return false;
  if (options_.asJob && pipe2(jobEnds, O_CLOEXEC) != 0) return false;
  child_ = fork();
  // RunChild does not return: each of its paths ends in an exec or an _exit.
  if (child_ == 0) RunChild(slave, errorEnds[1], inputEnds[0], jobEnds[1]);
  program_ = child_;
  if (options_.asJob) {
    // The parent's copy of the write end must go before the read, or a child that fails early
    // would leave the read waiting for ever. On such an end of file program_ stays the child
    // itself.
    close(jobEnds[1]);
    pid_t job = -1;
    if (read(jobEnds[0], &job, sizeof job) == static_cast<ssize_t>(sizeof job)) program_ = job;
    close(jobEnds[0]);
  }
  // While the parent holds the slave open, the master never reports that the program's side has
  // closed, and Finished would stay false. The same holds for the write end of the error pipe.
  close(slave);
  close(errorEnds[1]);
  if (inputEnds[0] >= 0) close(inputEnds[0]);
  errorPipe_ = errorEnds[0];
  inputPipe_ = inputEnds[1];
  fcntl(master_, F_SETFL, O_NONBLOCK);
  fcntl(errorPipe_, F_SETFL, O_NONBLOCK);
  return child_ > 0;
}

void TerminalSession::RunChild(int slave, int errorWrite, int inputRead, int jobWrite) {
  // Starts a new session with the slave as controlling terminal and puts it on descriptors 0, 1
  // and 2. The dup2 calls must follow it, or it would overwrite the pipes; their copies lose
  // close-on-exec and so reach the program.
  if (login_tty(slave) != 0) _exit(127);
  dup2(errorWrite, 2);
  if (inputRead >= 0) dup2(inputRead, 0);
  ResetSignalsForChild();
  LimitFileSize(options_.fileSizeLimit);
  // putenv keeps the pointer it is given, so the strings must live until the exec; those in
  // options_ do.
  for (const std::string& variable : options_.environment)
    putenv(const_cast<char*>(variable.c_str()));
  if (options_.asJob) RunAsJob(jobWrite);
  // Only the program starts with them ignored, as nohup starts it; a shell
  // that runs it as a job keeps its own defaults.
  for (int s : options_.ignoredSignals) signal(s, SIG_IGN);
  ExecProgram(binary_, directory_, options_.arguments);
}

// The child plays the shell: it puts the job in front, waits for it to
// end and ends the same way, so the session sees the job's status.
void TerminalSession::RunAsJob(int jobWrite) {
  // The job blocks on this pipe until the shell side closes it, so the program does not run before
  // it is in the foreground and its pid has been sent to Start.
  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) _exit(127);
  pid_t job = fork();
  if (job == 0) {
    // Both the job and its parent call setpgid, so the group exists whichever of them runs first.
    setpgid(0, 0);
    char ready;
    // The job must drop its own write end, or its read would never see the end of file that
    // releases it.
    close(go[1]);
    while (read(go[0], &ready, 1) < 0 && errno == EINTR) {
    }
    for (int s : options_.ignoredSignals) signal(s, SIG_IGN);
    ExecProgram(binary_, directory_, options_.arguments);
  }
  close(go[0]);
  setpgid(job, job);
  tcsetpgrp(0, job);
  WriteAll(jobWrite, std::string_view(reinterpret_cast<const char*>(&job), sizeof job));
  close(go[1]);  // the job may start
  int waitStatus = 0;
  // Without WUNTRACED a stopped job does not end this wait, so it can be stopped, observed with
  // Stopped and continued.
  while (waitpid(job, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  // Dying by the same signal makes StatusOf report a signal and not an exit code. The default
  // disposition is set first so that raise takes effect.
  if (WIFSIGNALED(waitStatus)) {
    signal(WTERMSIG(waitStatus), SIG_DFL);
    raise(WTERMSIG(waitStatus));
  }
  _exit(WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 127);
}

void TerminalSession::Send(std::string_view keys) {
  WriteAll(options_.inputFromPipe ? inputPipe_ : master_, keys);
}

// Gives the program end of file on its piped input. In a session without that pipe inputPipe_ is
// -1 and nothing happens.
void TerminalSession::CloseInput() {
  CloseFd(inputPipe_);
}

void TerminalSession::Signal(int signal) {
  if (program_ > 0 && !status_.ended) kill(program_, signal);
}

// The kernel tells the program with SIGWINCH; libvterm keeps the cells
// that still fit and rewraps nothing.
void TerminalSession::Resize(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  vterm_set_size(vterm_, rows, columns);
  // Row and Screen take their bounds from options_, so it has to follow the new size.
  options_.rows = rows;
  options_.columns = columns;
  ioctl(master_, TIOCSWINSZ, &size);
}

bool TerminalSession::Stopped() const {
  std::ifstream stat("/proc/" + std::to_string(program_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // With "7 (a) b) T 1" the last parenthesis is at index 7 and the state letter two further on, at
  // 9.
  std::size_t end = text.rfind(')');  // the state follows the name, which may hold anything
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
}

void TerminalSession::ReadInto(int& fd, bool toScreen) {
  std::string bytes;
  bool open = ReadAvailable(fd, bytes);
  if (toScreen) {
    output_ += bytes;
    // This must come before Answer, because it is what fills replies_ for the bytes just read.
    vterm_input_write(vterm_, bytes.data(), bytes.size());
    Answer(bytes);
  } else {
    standardError_ += bytes;
  }
  if (open) return;
  if (toScreen) {
    masterDrained_ = true;  // kept open: its mode is read once the program has ended
  } else {
    CloseFd(fd);
  }
}

// The colour answer goes first: the program asks for the colour before
// anything libvterm answers, and a terminal answers in order.
void TerminalSession::Answer(std::string_view output) {
  // The query may be split across reads, so the last six bytes, its length, are kept: "\x1b]1" and
  // then "1;?" match on the second call. A query that is found is erased through its end, so it is
  // not answered again.
  static const std::string kBackgroundQuery = "\x1b]11;?";
  std::string reply;
  queryTail_ += output;
  std::size_t query = queryTail_.find(kBackgroundQuery);
  // A silent terminal drops only libvterm's replies; a configured backgroundReply is still sent.
  if (!options_.silent) reply = replies_;
  replies_.clear();
  if (query != std::string::npos) {
    reply = options_.backgroundReply + reply;
    queryTail_.erase(0, query + kBackgroundQuery.size());
  }
  if (queryTail_.size() > kBackgroundQuery.size())
    queryTail_.erase(0, queryTail_.size() - kBackgroundQuery.size());
  if (!reply.empty()) WriteAll(master_, reply);
}

// libvterm emits the paste markers only if the program has turned bracketed paste on; otherwise
// the text goes out bare. Clearing replies_ between the steps puts one marker on each side of the
// text, and a single Send keeps them together.
void TerminalSession::Paste(std::string_view text) {
  replies_.clear();
  vterm_keyboard_start_paste(vterm_);
  std::string bytes = replies_ + std::string(text);
  replies_.clear();
  vterm_keyboard_end_paste(vterm_);
  bytes += replies_;
  replies_.clear();
  Send(bytes);
}

// Tries a paste without sending it: a start marker in replies_ means the program has the mode on.
// Both markers are thrown away.
bool TerminalSession::PastesMarked() const {
  replies_.clear();
  vterm_keyboard_start_paste(vterm_);
  bool marked = !replies_.empty();
  vterm_keyboard_end_paste(vterm_);
  replies_.clear();
  return marked;
}

void TerminalSession::ReapChild() {
  if (status_.ended || child_ <= 0) return;
  int waitStatus = 0;
  if (waitpid(child_, &waitStatus, WNOHANG) != child_) return;
  status_ = StatusOf(waitStatus);
  // The master is still open here, which is why ReadInto does not close it when it drains.
  tcgetattr(master_, &modeAfter_);
}

// Waits once, for at most the given time. Ended streams are left out, since a hung-up descriptor
// would make poll return at once each time; with none left poll simply sleeps, and the child is
// still checked for.
void TerminalSession::Pump(int milliseconds) {
  pollfd fds[2];
  nfds_t count = 0;
  if (!masterDrained_) fds[count++] = {master_, POLLIN, 0};
  if (errorPipe_ >= 0) fds[count++] = {errorPipe_, POLLIN, 0};
  int ready = poll(fds, count, milliseconds);
  for (nfds_t i = 0; ready > 0 && i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == master_) {
      ReadInto(master_, true);
    } else {
      ReadInto(errorPipe_, false);
    }
  }
  ReapChild();
}

// The child can be reaped before its last output is read, so all three conditions are needed for
// output_ and standardError_ to be complete.
bool TerminalSession::Finished() const {
  return status_.ended && masterDrained_ && errorPipe_ < 0;
}

// The condition is tested before Finished, so text in the program's last output still counts, and
// it is tested once even with a time of 0. Slices of at most 20 ms let an exit be noticed when no
// stream wakes the poll.
bool TerminalSession::WaitUntil(const std::function<bool()>& condition, int milliseconds) {
  auto deadline = DeadlineAfter(milliseconds);
  for (;;) {
    if (condition()) return true;
    if (Finished() || MillisecondsLeft(deadline) == 0) return false;
    Pump(std::min(MillisecondsLeft(deadline), 20));
  }
}

// Text already on the screen matches at once. Rows are joined by line feeds, so text that wraps
// onto a second row is not found.
bool TerminalSession::WaitForText(std::string_view text, int milliseconds) {
  return WaitUntil([&] { return Screen().find(text) != std::string::npos; }, milliseconds);
}

bool TerminalSession::WaitForExit(int milliseconds) {
  auto deadline = DeadlineAfter(milliseconds);
  while (!Finished() && MillisecondsLeft(deadline) > 0)
    Pump(std::min(MillisecondsLeft(deadline), 20));
  return Finished();
}

// Pumps for the full time, even after the program has ended.
void TerminalSession::Settle(int milliseconds) {
  auto deadline = DeadlineAfter(milliseconds);
  while (MillisecondsLeft(deadline) > 0) Pump(std::min(MillisecondsLeft(deadline), 20));
}

std::string TerminalSession::Row(int row) const {
  std::string text;
  for (int column = 0; column < options_.columns; ++column) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    if (cell.chars[0] == 0) text += ' ';
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
      AppendUtf8(text, cell.chars[i]);
    // A wide character fills two cells; the second is a placeholder and is skipped.
    if (cell.width > 1) column += cell.width - 1;
  }
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string TerminalSession::Screen() const {
  std::string text;
  for (int row = 0; row < options_.rows; ++row) text += Row(row) + '\n';
  return text;
}

// Rows and columns count from 0. Reverse video is a separate attribute in libvterm and does not
// swap the colours given here.
int TerminalSession::Foreground(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  return ColorIndex(cell.fg);
}

int TerminalSession::Background(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  return ColorIndex(cell.bg);
}

bool TerminalSession::Blinks(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  return cell.attrs.blink;
}

VTermPos TerminalSession::Cursor() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return position;
}

// The colour the next character would be written in, which can differ from that of any cell on the
// screen.
int TerminalSession::PenForeground() const {
  VTermValue value{};
  vterm_state_get_penattr(vterm_obtain_state(vterm_), VTERM_ATTR_FOREGROUND, &value);
  return ColorIndex(value.color);
}

termios TerminalSession::Mode() const {
  termios mode{};
  tcgetattr(master_, &mode);
  return mode;
}

namespace {

// Waits for the child until the deadline, then kills it: the status then
// shows the kill.
void ReapWithin(pid_t child, Clock::time_point deadline, PipedRun& run) {
  int waitStatus = 0;
  rusage usage{};
  pid_t done;
  // wait4 runs before the deadline is looked at, so a child that has already ended keeps its own
  // status even when no time is left.
  while ((done = wait4(child, &waitStatus, WNOHANG, &usage)) == 0 && MillisecondsLeft(deadline) > 0)
    poll(nullptr, 0, 10);
  if (done == 0) {
    kill(child, SIGKILL);
    done = wait4(child, &waitStatus, 0, &usage);
  }
  if (done != child) return;
  run.status = StatusOf(waitStatus);
  run.peakResidentKiB = usage.ru_maxrss;
}

}  // namespace

PipedRun RunWithPipes(const std::string& binary, const std::string& directory,
                      std::string_view input, const PipedOptions& options) {
  signal(SIGPIPE, SIG_IGN);
  PipedRun run;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return run;
  // Done before the fork, so no process holds the read end and the program's first write to
  // standard output finds no reader.
  if (options.outputReaderGone) CloseFd(out[0]);
  pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Follows the dup2 calls, so the list can name 0, 1 or 2 and the program starts without them.
    for (int fd : options.closed) close(fd);
    setsid();  // no controlling terminal at all
    ResetSignalsForChild();
    LimitFileSize(options.fileSizeLimit);
    for (const std::string& variable : options.environment)
      putenv(const_cast<char*>(variable.c_str()));
    // The user id goes last: once it is given up, the process may no longer change its groups.
    if (options.asNobody &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(126);
    ExecProgram(binary, directory, options.arguments);
  }
  // The parent must drop the child's ends, or its own copies of out[1] and err[1] would keep the
  // streams from ever ending.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  WriteAll(in[1], input);  // small enough for the pipe's buffer
  close(in[1]);
  int fds[2] = {out[0], err[0]};
  for (int fd : fds)
    if (fd >= 0) fcntl(fd, F_SETFL, O_NONBLOCK);  // a program that hangs silently is killed
  std::string* sinks[2] = {&run.output, &run.error};
  auto deadline = DeadlineAfter(options.silenceMilliseconds);
  while ((fds[0] >= 0 || fds[1] >= 0) && MillisecondsLeft(deadline) > 0) {
    pollfd polled[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    // poll skips a descriptor of -1 and leaves its revents at 0, so a stream that has closed needs
    // no special case.
    if (poll(polled, 2, MillisecondsLeft(deadline)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (polled[i].revents == 0) continue;
      std::size_t before = sinks[i]->size();
      if (!ReadAvailable(fds[i], *sinks[i])) CloseFd(fds[i]);
      // Only silence counts: a long run that keeps writing is not a hang.
      if (sinks[i]->size() != before) deadline = DeadlineAfter(options.silenceMilliseconds);
    }
  }
  CloseFd(fds[0]);
  CloseFd(fds[1]);
  // The child gets what is left of the last silence period. With 5000 ms allowed, last output at
  // 2000 and both streams closed at 2100, it has 4900 ms to exit; after a full silence it is
  // killed unless it has already ended.
  ReapWithin(child, deadline, run);
  return run;
}

ScratchDirectory::ScratchDirectory() {
  char name[] = "/tmp/tagdrop-e2e-XXXXXX";
  // mkdtemp writes the final name into the array. If it fails, path_ stays empty and the
  // destructor removes nothing.
  if (mkdtemp(name) != nullptr) path_ = name;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool ScratchDirectory::Write(const std::string& name, std::string_view bytes, mode_t mode) const {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(PathOf(name)).parent_path(), error);
  int fd = open(PathOf(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  WriteAll(fd, bytes);
  // Whatever the umask says; a file system with no modes (FAT) keeps its own.
  bool done = fchmod(fd, mode) == 0 || errno == ENOSYS || errno == EOPNOTSUPP;
  // close stands on the left so that it runs even when fchmod has failed.
  return close(fd) == 0 && done;
}

bool ScratchDirectory::Read(const std::string& name, std::string* bytes) const {
  int fd = open(PathOf(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->clear();
  char buffer[4096];
  ssize_t got;
  // An interrupted read is repeated. Only a loop that ends at end of file gives true; after an
  // error bytes may hold the part read so far.
  while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
    if (got > 0) bytes->append(buffer, static_cast<size_t>(got));
  close(fd);
  return got == 0;
}

bool ScratchDirectory::Exists(const std::string& name) const {
  struct stat info;
  // lstat does not follow links, so a symbolic link whose target is gone still exists here.
  return lstat(PathOf(name).c_str(), &info) == 0;
}

// The result 0 means either that the file is missing or that it has no permission bits; Exists
// tells the two apart.
mode_t ScratchDirectory::Mode(const std::string& name) const {
  struct stat info;
  if (lstat(PathOf(name).c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

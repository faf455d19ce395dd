#include "app/arguments.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/help_notes.h"
#include "app/version.h"
#include "text/character_codes.h"

namespace {

constexpr int kRefusedExitCode = 2;
constexpr int kWriteFailedExitCode = 1;

const char kVersionText[] = "TAGDROP " TAGDROP_VERSION "\n";

// The usage; the lines that differ by platform come from the platform's
// file, between these pieces.
const char kHelpText[] =
    "Usage: tagdrop [--help | --version]\n"
    "\n"
    "Removes message areas from SQUISH.CFG in the current directory. It asks\n"
    "for the tag of an area, drops every line whose second word is that tag\n"
    "(letters a-z in any case) from SQUISH.CFG, rewriting it through\n"
    "SQUISH.TMP, and deletes each dropped area's message base: P.sqd, P.sqi,\n"
    "P.sql and P.sqp, where P is the line's third word. It asks again until\n"
    "the answer is empty.\n"
    "\n"
    "Keys: Enter ends the answer, and an empty answer ends the program;\n"
    "Backspace removes the last character; Esc clears the line; cursor and\n"
    "function keys, Tab and Ctrl-Z are ignored; at most 126 characters.\n"
    "Ctrl-C ends the program at once. Answers may come from a pipe, one a\n"
    "line; the end of the input is an empty answer.\n"
    "\n";
const char kExitStatusText[] =
    "Exit status:\n"
    "  0  the empty answer ended it; or --help, --version\n"
    "  1  --help or --version could not write its answer\n"
    "  2  an argument other than --help or --version (nothing is touched)\n"
    "  N  SQUISH.CFG could not be opened, or a file operation failed: N is\n";
const char kFailureReportText[] =
    "     a failed operation also writes \"Runtime error N at A TID=1.\" to\n"
    "     standard error, A naming the operation (see the manual page)\n";

// One line of the refusal, built in a fixed buffer.
struct MessageLine {
  char bytes[512];
  std::size_t length = 0;
  bool cut = false;  // something did not fit under the limit
};

// Appends Text whole, or not at all when it would pass Limit.
void Append(MessageLine& line, const char* text, std::size_t limit = sizeof MessageLine::bytes) {
  std::size_t size = std::strlen(text);
  if (line.cut || line.length + size > limit) {
    line.cut = true;
    return;
  }
  std::memcpy(line.bytes + line.length, text, size);
  line.length += size;
}

// Shown so that no byte of the argument can act on the terminal.
void AppendVisible(MessageLine& line, const char* argument, std::size_t limit) {
  for (const char* p = argument; *p != '\0' && !line.cut; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    char shown[5] = {static_cast<char>(c), 0, 0, 0, 0};
    if (c == '\\') {
      shown[1] = '\\';
    } else if (c < 0x20 || c >= 0x7F) {
      shown[0] = '\\';
      shown[1] = 'x';
      shown[2] = kHexDigits[c >> 4];
      shown[3] = kHexDigits[c & 0xF];
    }
    Append(line, shown, limit);
  }
}

// The error number of the stream's first failed write, or 0 when every
// byte reached it.
struct Written {
  int error = 0;
  void Note(bool failed) {
    if (failed && error == 0) error = errno != 0 ? errno : EIO;
  }
};

void WriteWhole(std::FILE* stream, const char* bytes, std::size_t length, Written& written) {
  errno = 0;
  written.Note(std::fwrite(bytes, 1, length, stream) != length);
  written.Note(std::fflush(stream) != 0);
}

// As GNU tools do: an answer that did not reach standard output (a full
// disk, a closed pipe) is not an answer, and says why on standard error.
int ExitAfterAnswer(const Written& written) {
  if (written.error == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "tagdrop: write error: %s\n",
               std::strerror(written.error != 0 ? written.error : EIO));
  std::fflush(stderr);
  return kWriteFailedExitCode;
}

}  // namespace

CommandLine ReadCommandLine(int count, const char* const* values) {
  CommandLine line;
  if (count < 2) return line;
  const char* first = values[1];
  if (std::strcmp(first, "--help") == 0) {
    line.request = Request::kShowHelp;
  } else if (std::strcmp(first, "--version") == 0) {
    line.request = Request::kShowVersion;
  } else {
    line.request = Request::kRefuse;
    line.refused = first;
    return line;
  }
  if (count > 2) {
    line.request = Request::kRefuse;
    line.refused = values[2];
    line.extra = true;
  }
  return line;
}

int ShowHelp() {
  PlatformHelp platform = HelpForThisPlatform();
  const char* const pieces[] = {kHelpText,          platform.files,        "\n",
                                kExitStatusText,    platform.errorNumbers, kFailureReportText,
                                platform.interrupts};
  Written written;
  for (const char* piece : pieces) {
    errno = 0;
    written.Note(std::fputs(piece, stdout) == EOF);
  }
  errno = 0;
  written.Note(std::fflush(stdout) != 0);
  return ExitAfterAnswer(written);
}

int ShowVersion() {
  Written written;
  WriteWhole(stdout, kVersionText, sizeof kVersionText - 1, written);
  return ExitAfterAnswer(written);
}

int RefuseArgument(const CommandLine& line) {
  // A very long argument is cut, never the pointer to help.
  const char tail[] = "'; see 'tagdrop --help'\n";
  MessageLine message;
  Append(message, line.extra ? "tagdrop: unexpected argument '" : "tagdrop: unknown argument '");
  AppendVisible(message, line.refused, sizeof message.bytes - sizeof tail - 3);
  if (message.cut) {
    message.cut = false;
    Append(message, "...");
  }
  Append(message, tail);
  Written ignored;  // the refusal's status says more than a failed write could
  WriteWhole(stderr, message.bytes, message.length, ignored);
  return kRefusedExitCode;
}

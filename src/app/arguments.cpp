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
    "Usage: tagdrop [-n] [--] [TAG...]\n"
    "       tagdrop --help | --version\n"
    "\n"
    "Removes message areas from SQUISH.CFG in the current directory. It asks\n"
    "for the tag of an area, drops every line whose second word is that tag\n"
    "(letters a-z in any case) from SQUISH.CFG, rewriting it through\n"
    "SQUISH.TMP, and deletes each dropped area's message base: P.sqd, P.sqi,\n"
    "P.sql and P.sqp, where P is the line's third word. It asks again until\n"
    "the answer is empty.\n"
    "\n"
    "  -n, --dry-run  show what would be removed and deleted; change nothing\n"
    "  TAG...         answer these tags, one pass each, as if piped; then end\n"
    "  --             what follows is a tag, even one that starts with -\n"
    "\n"
    "Keys: Enter ends the answer, and an empty answer ends the program;\n"
    "Backspace removes the last character; Esc clears the line; cursor and\n"
    "function keys, Tab and Ctrl-Z are ignored; at most 126 characters.\n"
    "Ctrl-C ends the program at once. Answers may come from a pipe, one a\n"
    "line; the end of the input is an empty answer.\n"
    "\n";
const char kExitStatusText[] =
    "Exit status:\n"
    "  0  the empty answer, or the last TAG, ended it; or --help, --version\n"
    "  1  --help or --version could not write its answer\n"
    "  2  an unknown option, or an empty TAG (nothing is touched)\n"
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

namespace {

bool IsOption(const char* argument, const char* shortName, const char* longName) {
  return std::strcmp(argument, shortName) == 0 || std::strcmp(argument, longName) == 0;
}

// A tag is taken as one piped answer: a line end in it would make two, and
// an empty one would end the run before the tags after it.
bool IsTag(const char* argument) {
  return argument[0] != '\0' && std::strpbrk(argument, "\r\n") == nullptr;
}

CommandLine Refused(const char* argument, Refusal refusal) {
  CommandLine line;
  line.request = Request::kRefuse;
  line.refused = argument;
  line.refusal = refusal;
  return line;
}

// --help or --version, alone.
CommandLine ReadAnswerRequest(int count, const char* const* values, Request request) {
  if (count > 2) return Refused(values[2], Refusal::kUnexpected);
  CommandLine line;
  line.request = request;
  return line;
}

}  // namespace

// Options may stand anywhere before "--", which ends them, so a tag may
// start with "-" after it; "tagdrop AREA -n" previews, never runs AREA.
// The tags are gathered at the front of Values, in their order.
CommandLine ReadCommandLine(int count, const char** values) {
  CommandLine line;
  if (count < 2) return line;
  if (std::strcmp(values[1], "--help") == 0)
    return ReadAnswerRequest(count, values, Request::kShowHelp);
  if (std::strcmp(values[1], "--version") == 0)
    return ReadAnswerRequest(count, values, Request::kShowVersion);
  bool optionsEnded = false;
  int tags = 0;
  for (int i = 1; i < count; ++i) {
    const char* argument = values[i];
    if (!optionsEnded && std::strcmp(argument, "--") == 0) {
      optionsEnded = true;
    } else if (!optionsEnded && argument[0] == '-') {
      if (!IsOption(argument, "-n", "--dry-run")) return Refused(argument, Refusal::kUnknown);
      line.preview = true;
    } else if (!IsTag(argument)) {
      return Refused(argument, Refusal::kNotATag);
    } else {
      values[1 + tags++] = argument;
    }
  }
  line.tags = values + 1;
  line.tagCount = tags;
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
  const char* const heads[] = {"tagdrop: unknown argument '", "tagdrop: unexpected argument '",
                               "tagdrop: not a tag (empty, or more than one line) '"};
  Append(message, heads[static_cast<int>(line.refusal)]);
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

// The command line: no argument runs the dialogue; --help and --version
// answer and end; -n (--dry-run) previews; tags given run one pass each,
// as piped answers would, then end. Anything else is refused before any
// file is opened.
#pragma once

enum class Request { kRunDialogue, kShowHelp, kShowVersion, kRefuse };

// Why an argument was refused.
enum class Refusal {
  kUnknown,     // an option this program does not have
  kUnexpected,  // refused only because one came before it
  kNotATag,     // empty, or more than one line: no answer could be that
};

struct CommandLine {
  Request request = Request::kRunDialogue;
  const char* refused = nullptr;  // the argument that was not taken
  Refusal refusal = Refusal::kUnknown;
  bool preview = false;               // -n: show what a run would do, change nothing
  const char* const* tags = nullptr;  // the tags given, in order; none: asked for
  int tagCount = 0;
};

// The tags are gathered at the front of Values, past its first; they
// point into it.
CommandLine ReadCommandLine(int count, const char** values);

// The answers other than the dialogue; each gives the exit code.
// 0, or 1 when standard output took not every byte (said on standard error).
int ShowHelp();
int ShowVersion();
int RefuseArgument(const CommandLine& line);  // 2, for line.refused

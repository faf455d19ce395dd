// The command line: no argument runs the dialogue; --help and --version
// answer and end; anything else is refused before any file is opened.
#pragma once

enum class Request { kRunDialogue, kShowHelp, kShowVersion, kRefuse };

struct CommandLine {
  Request request = Request::kRunDialogue;
  const char* refused = nullptr;  // the argument that was not taken
  bool extra = false;             // refused only because one came before it
};

CommandLine ReadCommandLine(int count, const char* const* values);

// The answers other than the dialogue; each gives the exit code.
// 0, or 1 when standard output took not every byte (said on standard error).
int ShowHelp();
int ShowVersion();
int RefuseArgument(const CommandLine& line);  // 2, for line.refused

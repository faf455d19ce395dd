// The command line: no argument runs the dialogue; --help and --version
// answer and end; anything else is refused before any file is opened.
#pragma once

enum class Request { RunDialogue, ShowHelp, ShowVersion, Refuse };

struct CommandLine {
  Request request = Request::RunDialogue;
  const char* refused = nullptr;  // the argument that was not taken
  bool extra = false;             // refused only because one came before it
};

CommandLine ReadCommandLine(int count, const char* const* values);

// Writes the answer to a request other than RunDialogue and gives the
// exit code: 0 for help and version, 2 for a refused argument.
int AnswerCommandLine(const CommandLine& line);

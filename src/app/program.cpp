/*
 * Prepares the process, then parses the arguments and turns their request into one action.
 */
#include "app/program.h"

#include "app/arguments.h"
#include "app/driver.h"

int RunProgram(int count, const char** values) {
  PrepareProcessOrStop();
  CommandLine line = ReadCommandLine(count, values);
  switch (line.request) {
    case Request::kRunDialogue:
      // Needs no break, since this call ends the process; with no tags given, the list goes on as
      // null.
      RunTagdrop(
          DialogueOptions{line.preview, line.tagCount > 0 ? line.tags : nullptr, line.tagCount});
    case Request::kShowHelp:
      return ShowHelp();
    case Request::kShowVersion:
      return ShowVersion();
    case Request::kRefuse:
      break;
  }
  return RefuseArgument(line);
}

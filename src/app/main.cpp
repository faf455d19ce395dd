/*
 * Prepares the process before it reads the arguments, then acts on their request; a refused one
 * leaves the switch for RefuseArgument.
 */
#include "app/arguments.h"
#include "app/driver.h"

int main(int argc, char** argv) {
  PrepareProcessOrStop();
  CommandLine line = ReadCommandLine(argc, argv);
  switch (line.request) {
    case Request::kRunDialogue:
      RunTagdrop();
    case Request::kShowHelp:
      return ShowHelp();
    case Request::kShowVersion:
      return ShowVersion();
    case Request::kRefuse:
      break;
  }
  return RefuseArgument(line);
}

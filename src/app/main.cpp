#include "app/arguments.h"
#include "app/driver.h"

int main(int argc, char** argv) {
  PrepareProcessOrStop();
  CommandLine line = ReadCommandLine(argc, argv);
  if (line.request == Request::RunDialogue) RunTagdrop();
  return AnswerCommandLine(line);
}

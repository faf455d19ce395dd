// The dialogue of TAGDROP and all of its file handling.
#pragma once

// First of all: standard descriptors and signals made safe, or the
// failure report and the end.
void PrepareProcessOrStop();

struct DialogueOptions {
  bool preview = false;                  // every pass shown, nothing changed, no base deleted
  const char* const* answers = nullptr;  // taken in place of the input; none: asked for
  int answerCount = 0;
};

// Shows the start-up lines and runs passes until the answer is empty.
// Never returns: every end goes through the process's exit.
[[noreturn]] void RunTagdrop(const DialogueOptions& options);

// The dialogue of TAGDROP and all of its file handling.
#pragma once

// First of all: standard descriptors and signals made safe, or the
// failure report and the end.
void PrepareProcessOrStop();

// Shows the start-up lines and runs passes until the answer is empty.
// Never returns: every end goes through the process's exit.
[[noreturn]] void RunTagdrop();

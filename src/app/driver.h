// The dialogue of TAGDROP and all of its file handling.
#pragma once

// Shows the start-up lines and runs passes until the answer is empty.
// Never returns: every end goes through the process's exit.
[[noreturn]] void RunTagdrop();

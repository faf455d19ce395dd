// The program as its command line asks for it; each platform's main calls
// it with the arguments as bytes.
#pragma once

// The exit code; the dialogue never returns here, it ends the process.
int RunProgram(int count, const char** values);

// renameat2 with RENAME_NOREPLACE: through the C library's function where
// it has one (found when the build is configured), else through the system
// call itself (musl before 1.2.5 has no renameat2).
#pragma once

// 0, or -1 with errno set, as the call answers.
int RenameNoReplaceCall(const char* from, const char* to);

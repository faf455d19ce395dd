// renameat2: through the C library's function where it has one (found when
// the build is configured), else through the system call itself (musl
// before 1.2.5 has no renameat2).
#pragma once

// The kernel's flags, which such a C library's headers lack too.
constexpr unsigned kRenameNoReplace = 1;
constexpr unsigned kRenameExchange = 2;

// 0, or -1 with errno set, as the call answers.
int RenameAtCall(int fromDirectory, const char* from, int toDirectory, const char* to,
                 unsigned flags);

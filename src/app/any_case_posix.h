// Names in any case, for a configuration made where names had none: a
// name that does not exist as written is found as the one name of its
// directory equal to it with letters a-z and A-Z alike.
#pragma once

// That one name of Directory (a descriptor of it, O_PATH or not) in Found,
// which holds as many bytes as Name and may be Name itself; ENOENT when no
// name equals it so, and when two or more do: then none is taken, and
// Found's bytes are no answer.
int FindNameInAnyCase(int directory, const char* name, char* found);
// How many names of Directory equal Name in any case, Name itself among
// them; the first in Found (NAME_MAX bytes and its end byte).
int NamesInAnyCase(int directory, const char* name, char* found, int* matches);

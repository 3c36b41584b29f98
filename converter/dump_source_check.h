// What is wrong with a dump source before the reader opens it, in words a
// user can act on: both programs refuse such a source with this text
// instead of the reader's "cannot read" or a run that starts and fails.
#pragma once

#include <string>

// Empty when the path names a readable, non-empty regular file that is
// neither compressed nor text (the reader decides whether it is a dump);
// otherwise the message naming the path as given and what it is: missing
// (with the target of a dangling link), unreadable and why, a folder, no
// regular file, empty, gzip-, bzip2-, xz- or zip-compressed (with the
// program that decompresses it), or a text file. A file whose first line is
// a classic export's header is never judged by its bytes.
std::string dump_source_problem(const std::string& path);

#pragma once
// This test binary puts its own readdir and closedir in front of the C
// library's: they forward every call, count the entries read below a watched
// directory, and fail for the one directory a test names. A failing readdir or
// closedir cannot be brought about from outside on Linux (the C library reads
// a removed directory as ended, and closes what it opened).
//
// Every setting is made before a walk starts its threads and cleared after they end.

#include <string>

namespace files_test::readdir_hook {

// Forgets every setting and count.
void reset();

// Counts the entries read ("." and ".." left out) in `root` and every directory below it.
void watch(const std::string& root);
long entriesRead();

// readdir in `directory` fails with EIO after `entries` entries.
void failReadAfter(const std::string& directory, int entries);
// closedir of `directory` closes it and then reports EIO.
void failClose(const std::string& directory);
// Whether an armed failure was met.
bool failed();

}  // namespace files_test::readdir_hook

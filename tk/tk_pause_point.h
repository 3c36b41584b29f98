// A point where a test can hold the program, to stop it (a kill, a restart
// of the server) at an exact step of its work. Built in only when the build
// asks for test seams (VELC_TEST_SEAMS); otherwise a call costs nothing.
//
// Armed by the environment: VELC_PAUSE_AT names a text, VELC_PAUSE_FILE a
// file. The first step whose description holds the text writes the
// description into the file and waits until the file has been removed.
#pragma once

#include <string>

#ifdef VELC_TEST_SEAMS
void tk_pause_point(const std::string& step);
#else
inline void tk_pause_point(const std::string&) {}
#endif

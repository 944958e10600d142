// What a terminal is told while a search runs and when it ends: the progress
// line of every command that searches (search, assign, assign --plan), and
// the note on a sweep that a time-out cut short.
#pragma once

#include "common/searchsession.h"

#include <QString>

// The progress line: the time left and the count; with a sweep, where it
// is, and the time its pass still needs (the second pass's size is known
// only once the first is over, so no estimate reaches past the first).
QString ProgressText(const SearchSession& search);

// When the count-down (--timeout) ended a sweep before it had asked every
// address once: how many were never asked, for standard error; empty
// otherwise.
QString neverAskedText(const SearchSession& search);

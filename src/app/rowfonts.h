// The three faces the device list draws its rows with, made anew for each
// row as the list paints it, and once ahead of the first rows by the
// warm-up (rowfontwarmup.h).
#pragma once

#include <QFont>

#include <array>

// Large bold (the name and the address), mid (the description, the MAC and
// a duration), mid bold (the duration the list is sorted by), in that order.
std::array<QFont, 3> NetDisplayRowFonts();

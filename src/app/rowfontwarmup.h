// The list's row fonts made ready before the first rows need them.
//
// The first text drawn in a font pays for finding the face that fontconfig
// substitutes, for its shaping tables and for rendering each glyph: close to
// half of what listing and painting a burst of 256 replies costs without it
// (app_bench's burst figure). The main window is shown with an empty list, so
// without the warm-up the first rows of the first search would pay for it.
// Fonts and rendered glyphs belong to the process, shared by every list
// control: once in a process is enough.
#pragma once

#include <QtGlobal>

class CRowFontWarmUp {
public:
    // Asks for Run when the event loop next comes round, unless it was asked
    // for already in this process. A list control asks after its paints.
    static void Ask(qreal pixelRatio);
    // Draws every printable character in each row font, at each quarter-pixel
    // offset a glyph is rendered for, into an opaque scratch image like the
    // window the rows are painted on; nothing on the screen changes. Only the
    // first call in the process draws: true for it.
    static bool Run(qreal pixelRatio);
    // Run has drawn, in this process.
    static bool IsDone() { return s_bDone; }

private:
    static inline bool s_bAsked = false;
    static inline bool s_bDone = false;
};

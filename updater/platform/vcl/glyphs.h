// Glyphs: the small images of buttons, kept as 32-bit bitmap resources named
// "<NAME>_<pixels>", one per size they are drawn for, and turned into icons at the size the
// DPI asks for. They are bitmaps rather than icons because the shell takes an executable's
// first icon group for the program's icon.
#pragma once

#include "common/win/unique.h"

#include <cstdint>
#include <vector>

namespace vcl {

// One square image, top row first, each pixel 0xAARRGGBB with straight (not premultiplied)
// alpha.
struct GlyphPixels {
    int size = 0;
    std::vector<std::uint32_t> argb;
};

// The image of glyph `name` drawn for the size nearest `size` pixels: the smallest that is
// at least as large, else the largest. Empty when the module has no usable image of it.
GlyphPixels LoadGlyph(HMODULE module, const wchar_t* name, int size);
// The same image grey and faded, as a disabled control shows its glyph.
GlyphPixels Greyed(GlyphPixels glyph);
// The image in two system colours, as high-contrast themes ask of images, so that it keeps
// the contrast the user chose: its dark and coloured parts (the badge) in `ink`, its light
// parts (the check mark) in `paper`, the edges between them blended, the alpha kept. Ink is
// the button text colour (grey text while disabled), paper the button face: such a theme
// keeps them far apart.
GlyphPixels InSystemColours(GlyphPixels glyph, COLORREF ink, COLORREF paper);
// Whether a high-contrast theme is on.
bool HighContrastOn();

// An icon of the image (null when it is empty or the system is out of resources).
win::UniqueIcon IconFromPixels(const GlyphPixels& glyph);

}  // namespace vcl

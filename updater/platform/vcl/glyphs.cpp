/*
 * Finds the bitmap resource that best fits a glyph's wanted size, reads it as pixels, can recolour
 * those and builds an icon from them. LoadGlyph first enumerates the module's bitmap names to
 * learn which sizes exist, then picks one and has it checked and copied. The recolouring functions
 * take and return pixels by value, so they fit between loading and IconFromPixels. A failure
 * travels as an empty image: recolouring leaves it empty and IconFromPixels turns it into a null
 * icon.
 */
#include "updater/platform/vcl/glyphs.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

namespace vcl {

namespace {

constexpr std::uint32_t kInkAtMost = 64;  // darkest channel up to this: all ink

struct SizeSearch {
    std::wstring prefix;  // "NAME_"
    std::vector<int> sizes;
};

// Returns TRUE for names it skips as well, because FALSE would end the enumeration. With the
// prefix "OK_", "OK_24" yields 24, while "OK_BIG_24" is skipped since no number follows the prefix
// directly.
BOOL CALLBACK CollectSize(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR data) {
    auto* search = reinterpret_cast<SizeSearch*>(data);
    // A numeric id is not a pointer to text, so this test has to come before the comparison.
    if (IS_INTRESOURCE(name) || _wcsnicmp(name, search->prefix.c_str(), search->prefix.size()) != 0) return TRUE;
    const wchar_t* digits = name + search->prefix.size();
    wchar_t* end = nullptr;
    const long size = std::wcstol(digits, &end, 10);
    if (end != digits && *end == L'\0' && size > 0 && size <= 256) search->sizes.push_back(static_cast<int>(size));
    return TRUE;
}

// Gives the same answer for any order of sizes, and 0 when there are none. For 16, 24, 32 and a
// wanted 20, 24 replaces 16 and 32 is passed over; for a wanted 40 the result is 32.
int NearestSize(const std::vector<int>& sizes, int wanted) {
    int best = 0;
    for (int size : sizes) {
        const bool larger = size >= wanted;
        const bool bestLarger = best >= wanted;
        if (best == 0 || (larger && (!bestLarger || size < best)) || (!larger && !bestLarger && size > best)) best = size;
    }
    return best;
}

// A BITMAP resource as the resource compiler stores it: the info header, then the pixels.
GlyphPixels ReadBitmap(HMODULE module, const std::wstring& name, int size) {
    const HRSRC info = FindResourceW(module, name.c_str(), MAKEINTRESOURCEW(2) /* RT_BITMAP */);
    const HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
    const auto* data = static_cast<const std::uint8_t*>(loaded ? LockResource(loaded) : nullptr);
    if (!data) return {};
    const DWORD length = SizeofResource(module, info);
    BITMAPINFOHEADER header{};
    if (length < sizeof header) return {};
    std::memcpy(&header, data, sizeof header);
    const std::uint64_t pixelBytes = 4ull * static_cast<std::uint64_t>(size) * static_cast<std::uint64_t>(size);
    // The sum is 64-bit and cannot wrap, so a header claiming a huge biSize fails the length test.
    // With no colour table and BI_RGB, the pixels start right after the header.
    if (header.biSize < sizeof header || header.biWidth != size || (header.biHeight != size && header.biHeight != -size) ||
        header.biBitCount != 32 || header.biCompression != BI_RGB || header.biClrUsed != 0 || header.biSize + pixelBytes > length)
        return {};
    GlyphPixels glyph{size, std::vector<std::uint32_t>(static_cast<size_t>(size) * static_cast<size_t>(size))};
    const std::uint8_t* pixels = data + header.biSize;
    for (int row = 0; row < size; ++row) {
        const int stored = header.biHeight > 0 ? size - 1 - row : row;  // bottom-up unless the height is negative
        std::memcpy(&glyph.argb[static_cast<size_t>(row) * static_cast<size_t>(size)],
                    pixels + 4 * static_cast<size_t>(stored) * static_cast<size_t>(size), 4 * static_cast<size_t>(size));
    }
    return glyph;
}

}  // namespace

// The result has the size of the resource found, which can differ from the one asked for; callers
// read it from the returned image.
GlyphPixels LoadGlyph(HMODULE module, const wchar_t* name, int size) {
    SizeSearch search{std::wstring(name) + L"_", {}};
    EnumResourceNamesW(module, MAKEINTRESOURCEW(2) /* RT_BITMAP */, CollectSize, reinterpret_cast<LONG_PTR>(&search));
    const int best = NearestSize(search.sizes, size);
    if (best == 0) return {};
    return ReadBitmap(module, search.prefix + std::to_wstring(best), best);
}

GlyphPixels Greyed(GlyphPixels glyph) {
    for (std::uint32_t& pixel : glyph.argb) {
        const std::uint32_t alpha = pixel >> 24, red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
        // The weights add up to 1000, so grey stays within 0 to 255. Opaque pure green,
        // 0xFF00FF00, becomes 0x7F959595.
        const std::uint32_t grey = (red * 299 + green * 587 + blue * 114) / 1000;
        pixel = ((alpha / 2) << 24) | (grey << 16) | (grey << 8) | grey;
    }
    return glyph;
}

GlyphPixels InSystemColours(GlyphPixels glyph, COLORREF ink, COLORREF paper) {
    const auto blend = [](std::uint32_t from, std::uint32_t to, std::uint32_t weight) {
        return (from * (255 - weight) + to * weight + 127) / 255;
    };
    for (std::uint32_t& pixel : glyph.argb) {
        const std::uint32_t red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
        // Lightness by the darkest channel: a saturated colour counts as dark. White and
        // near-white are paper; the badge's greens (darkest channel 20 to 33) are ink.
        const std::uint32_t darkest = std::min({red, green, blue});
        // Stretches 64..255 over 0..255: a darkest channel of 160 gives 96 * 255 / 191 = 128,
        // about half paper. The test also keeps the unsigned subtraction from wrapping.
        const std::uint32_t weight = darkest <= kInkAtMost ? 0 : (darkest - kInkAtMost) * 255 / (255 - kInkAtMost);
        // Channels are moved one by one because a COLORREF keeps red in its low byte, these pixels
        // in bits 16 to 23.
        pixel = (pixel & 0xFF000000u) | (blend(GetRValue(ink), GetRValue(paper), weight) << 16) |
                (blend(GetGValue(ink), GetGValue(paper), weight) << 8) | blend(GetBValue(ink), GetBValue(paper), weight);
    }
    return glyph;
}

bool HighContrastOn() {
    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof contrast;
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) && (contrast.dwFlags & HCF_HIGHCONTRASTON);
}

win::UniqueIcon IconFromPixels(const GlyphPixels& glyph) {
    const int size = glyph.size;
    if (size <= 0 || glyph.argb.size() != static_cast<size_t>(size) * static_cast<size_t>(size)) return {};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    win::UniqueBitmap color(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!color || !bits) return {};
    std::memcpy(bits, glyph.argb.data(), glyph.argb.size() * 4);
    GdiFlush();
    // The mask marks the transparent pixels for systems that draw without the alpha channel.
    const int stride = (size + 15) / 16 * 2;
    std::vector<std::uint8_t> maskBits(static_cast<size_t>(stride) * static_cast<size_t>(size), 0);
    // The leftmost pixel is the highest bit, so x = 10 sets 0x20 in the row's second byte. Only an
    // alpha of exactly 0 counts as transparent.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if ((glyph.argb[static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)] >> 24) == 0)
                maskBits[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x / 8)] |=
                    static_cast<std::uint8_t>(0x80 >> (x % 8));
    win::UniqueBitmap mask(CreateBitmap(size, size, 1, 1, maskBits.data()));
    if (!mask) return {};
    ICONINFO icon{TRUE, 0, 0, mask.get(), color.get()};
    return win::UniqueIcon(CreateIconIndirect(&icon));  // copies both bitmaps
}

}  // namespace vcl

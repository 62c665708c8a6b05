// Screen captures: the updater's window written as a PNG (8-bit RGB, no interlace), and
// pixels read back for checks (a settled picture, a box's red error icon).
#include "testsupport/uidriver/uidriver.h"

#include <zlib.h>

#include "common/win/gdi.h"
#include "common/win/unique.h"

#include <algorithm>
#include <stdexcept>

namespace uidriver {

namespace {

// Most significant byte first, as PNG stores its integers: 13, the length of the header data, goes
// out as 00 00 00 0D.
void Put32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length counts the data alone, while the checksum covers type and data, so those two are
// joined first. Empty data works too: IEND gets length 0 and a checksum over its four letters.
void PutChunk(std::string& out, const char* type, const std::string& data) {
    Put32(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    Put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// rows: top-down BGRA pixels, width * height.
std::string EncodePng(const std::vector<uint32_t>& pixels, int width, int height) {
    // Each row takes 1 + 3 * width bytes, so a 2 by 2 picture gives 14. A pixel 0x112233 goes out
    // as 11 22 33, red first.
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
            raw.push_back(static_cast<char>((p >> 16) & 0xFF));
            raw.push_back(static_cast<char>((p >> 8) & 0xFF));
            raw.push_back(static_cast<char>(p & 0xFF));
        }
    }
    // packedSize goes in as the room for the worst case and comes back as the bytes used; without
    // the resize below, the image data would end in stray zeros.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 9) != Z_OK)
        throw std::runtime_error("Cannot compress the screenshot");
    packed.resize(packedSize);

    std::string header;
    Put32(header, static_cast<uint32_t>(width));
    Put32(header, static_cast<uint32_t>(height));
    // The explicit length keeps the zero bytes, at the first of which a plain C string would end.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", "");
    return png;
}

}  // namespace

// An empty or inverted rectangle gives a Picture without pixels, not an exception, so a caller
// that needs an image must check. The copy is taken from the screen, so whatever covers the window
// is in it.
Picture CaptureScreen(const RECT& rect) {
    Picture picture;
    picture.width = rect.right - rect.left;
    picture.height = rect.bottom - rect.top;
    if (picture.width <= 0 || picture.height <= 0) return {};
    const win::ScopedGetDC screen(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture.width;
    info.bmiHeader.biHeight = -picture.height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    const win::UniqueBitmap bitmap(CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || !bits) throw std::runtime_error("Cannot capture the screen");
    {
        const win::UniqueDC memory(CreateCompatibleDC(screen.get()));
        const win::ScopedSelectObject selected(memory.get(), bitmap.get());
        if (!memory || !BitBlt(memory.get(), 0, 0, picture.width, picture.height, screen.get(), rect.left, rect.top, SRCCOPY))
            throw std::runtime_error("Cannot capture the screen");
    }
    // GDI may still hold the copy in its batch; the bitmap's memory may be read directly only
    // after the flush.
    GdiFlush();
    const auto* first = static_cast<const uint32_t*>(bits);
    picture.pixels.assign(first, first + static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
    // The top byte carries no colour; clearing it lets equal colours compare equal between
    // captures.
    for (uint32_t& p : picture.pixels) p &= 0xFFFFFF;
    return picture;
}

// All three limits must hold: 0xC02020 (192, 32, 32) counts, white does not, as its green and blue
// are 255.
int RedPixels(const Picture& picture) {
    return static_cast<int>(std::count_if(picture.pixels.begin(), picture.pixels.end(), [](uint32_t p) {
        const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        return r > 150 && g < 90 && b < 90;
    }));
}

void Updater::SaveScreenshot(const std::wstring& pngPath) const {
    const Picture picture = CaptureScreen(WindowRect());
    if (picture.pixels.empty()) throw std::runtime_error("Cannot capture the screen");
    const std::string png = EncodePng(picture.pixels, picture.width, picture.height);
    const win::UniqueHandle file(CreateFileW(pngPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file || !WriteFile(file.get(), png.data(), static_cast<DWORD>(png.size()), &written, nullptr) || written != png.size())
        throw std::runtime_error("Cannot write the screenshot");
}

// Steady means that two captures in a row, 250 ms apart, are equal. The clock is read before each
// pause, so the call can outlast timeoutMs by a pause and a capture, and a timeout of 0 gives
// false without comparing.
bool Updater::WaitForSteadyPicture(DWORD timeoutMs) const {
    Picture last = CaptureScreen(WindowRect());
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (GetTickCount64() < end) {
        Sleep(250);
        Picture now = CaptureScreen(WindowRect());
        if (now == last) return true;
        last = std::move(now);
    }
    return false;
}

// The cursor is read before the pointer moves, so the result is the shape from before this call's
// own move.
HCURSOR Updater::ShownCursor() const {
    CURSORINFO shown{};
    shown.cbSize = sizeof shown;
    if (!GetCursorInfo(&shown)) shown.hCursor = nullptr;
    const RECT rect = WindowRect();
    static int nudge = 0;
    // Alternates between 1 and 0 so that the pointer really moves on each call: in a window from x
    // = 100 to 500 it goes to 301, then 300.
    nudge = 1 - nudge;
    SetCursorPos((rect.left + rect.right) / 2 + nudge, rect.top + (rect.bottom - rect.top) / 3);
    return shown.hCursor;
}

// Scans at least once, even with a timeout of 0, and again every 50 ms until an icon shows more
// than 20 red pixels. When time runs out the last count is returned as it is, 0 if no icon was
// found, so the caller has to judge it.
int Updater::IconRedPixels(const Box& box, DWORD timeoutMs) const {
    constexpr int kErrorIconRed = 20;
    int red = 0;
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    do {
        for (HWND child = GetWindow(box.window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            if (!IsWindowVisible(child) || ClassName(child) != L"Static" || (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON)
                continue;
            RECT rect{};
            GetWindowRect(child, &rect);
            red = RedPixels(CaptureScreen(rect));
        }
        if (red > kErrorIconRed) break;
        Sleep(50);
    } while (GetTickCount64() < end);
    return red;
}

}  // namespace uidriver

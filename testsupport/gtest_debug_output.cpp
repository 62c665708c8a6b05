// GoogleTest copies every failure to the debugger output. Under wine on qemu-user, the
// exception that carries debugger output unwinds into an illegal instruction once the
// test process has a vectored handler (winpthreads installs one), so the first failed
// assertion killed the whole test program and hid every later result. The tests need no
// debugger output: this member of the gtest library satisfies its import with a no-op
// before the linker reaches kernel32's import library.
#include <windows.h>

namespace {
void WINAPI IgnoreDebugOutput(LPCSTR) {}
}  // namespace

// The import's symbol: decorated for stdcall on 32 bits, plain on 64 bits.
#if defined(__i386__)
#define ARDVANE_OUTPUT_DEBUG_STRING_IMPORT "__imp__OutputDebugStringA@4"
#else
#define ARDVANE_OUTPUT_DEBUG_STRING_IMPORT "__imp_OutputDebugStringA"
#endif

extern "C" {
extern decltype(&IgnoreDebugOutput) gtestOutputDebugStringA __asm__(ARDVANE_OUTPUT_DEBUG_STRING_IMPORT);
decltype(&IgnoreDebugOutput) gtestOutputDebugStringA = &IgnoreDebugOutput;
}

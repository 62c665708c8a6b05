// The control of the planting tests: loads each DLL named on its command line by its name
// alone, as a careless program would, so that the test sees each planted copy taken.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    int loaded = 0;
    for (int i = 1; i < argc; ++i) loaded += LoadLibraryW(argv[i]) != NULL;
    return loaded;
}

/* A library for the deployment tests' holder to load from inside an installation, as a
   program outside it uses a plug-in of the installation: it does nothing. */
#include <windows.h>

__declspec(dllexport) int HolderModule(void) { return 1; }

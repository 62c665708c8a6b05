/* A library that imports another from its own folder (testsupport/planted, as "planted.dll"),
 * as the browser runtime imports the libraries installed beside it. */
#include <windows.h>

__declspec(dllimport) int PlantedLoaded(void);

__declspec(dllexport) int DependentLoaded(void) { return PlantedLoaded(); }

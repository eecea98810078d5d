// The DLL's entry routine. The module keeps no global state and holds no
// resources, so loading, unloading and thread start and end need no work:
// every notification is answered with TRUE and nothing else happens.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}

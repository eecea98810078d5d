// The one calling-convention macro of the module.
//
// On 32-bit Windows every boundary operation, every host callback and every
// host-library function uses stdcall: arguments pushed last first and removed
// by the callee. Everywhere else (the native test and tool builds) the macro
// is empty and the platform's own convention applies.
#ifndef HOST_CALL_CONVENTION_H
#define HOST_CALL_CONVENTION_H

#if defined(_WIN32) && !defined(_WIN64) && (defined(__i386__) || defined(_M_IX86))
#define APE_CALL __stdcall
#define APE_WIN32_HOST_LAYOUT 1
#else
#define APE_CALL
#define APE_WIN32_HOST_LAYOUT 0
#endif

#endif  // HOST_CALL_CONVENTION_H

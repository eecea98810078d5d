// A seam for the tests that run the built tool and must change the files
// at a moment of its run that they choose, not one they guess. The platform
// layer uses only the standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_TEST_SEAM_H
#define TOOLS_APEDEMUX_PLATFORM_TEST_SEAM_H

// When the environment variable |variable| names a file, opens it and reads
// it to its end before it returns; unset or empty, returns at once. A test
// names a FIFO of its own: the tool waits there until the test has opened
// the FIFO, made its change and closed it. The seams:
// APEDEMUX_TEST_AFTER_WALK, between verify's walk and its first check;
// APEDEMUX_TEST_BEFORE_LOCK, between the first open of a lock file and its
// lock (HeldLock::Take, on Linux).
void WaitForTest(const char* variable);
// Whether the seam |variable| is set (names a file).
bool TestSeamSet(const char* variable);

#endif  // TOOLS_APEDEMUX_PLATFORM_TEST_SEAM_H

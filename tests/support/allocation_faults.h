// A replacement operator new (allocation_faults.cpp, linked only into the allocation sweep) that
// can be told to fail the plug-in's allocations. An allocation is the plug-in's when, walking the
// stack outwards from operator new, the plug-in library comes before the simulator: the simulated
// vendor's own allocations stand for a C library's and never fail, and the test's never count.
#pragma once

#include <cstdint>

namespace allocfault {

// The nth allocation the plug-in makes on the calling thread from now on fails (n of 1: the next
// one), and only that one. Counting one thread keeps the numbering the same from run to run: the
// workers and the simulator's threads neither count nor fail.
void FailNthOnThisThread(int64_t n);
// Every allocation the plug-in makes on any other thread fails until Disarm (the workers').
void FailAllOnOtherThreads();
void Disarm();

// Whether the armed allocation was reached (and failed) since arming.
bool Hit();
// The plug-in's allocations counted since arming.
int64_t Counted();

}  // namespace allocfault

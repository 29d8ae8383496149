// Bytes of the C heap in use and their peak, kept by bench/support/heap_peak.cpp
// when a benchmark program links it.
#pragma once

namespace korv::bench {

long long HeapInUse();
// The peak starts again from what is in use now.
void ResetHeapPeak();
long long HeapPeak();

}  // namespace korv::bench

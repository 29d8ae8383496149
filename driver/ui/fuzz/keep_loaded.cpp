// Linked into the user-interface library's libFuzzer programs only: no
// library is unloaded during the run. The spooler loads and frees the
// user-interface library around its calls, and that library loads and
// frees others (the setup library); each, built for the fuzzer, registers
// its coverage counters with the fuzzer when it is loaded, and the fuzzer
// clears and reads them around every input, so a library unloaded between
// two inputs would leave it writing into memory that is gone. This
// definition takes the place of the system's for the whole program.
extern "C" int dlclose(void*) { return 0; }

// A file that only carries its version information: the user-mode driver
// library ZUD1UMN.dll is only named in printer data, and the parallel-port
// kernel driver ZUDLPTN.SYS has no code that runs on this machine.

// The floor of the load benchmark: an extension built as timefuncs.dll is,
// with the same flags and the same hostkit library, whose OnInit registers
// nothing. What timefuncs.dll costs to load beyond this is its own.
extern "C" int OnInit() { return 0; }

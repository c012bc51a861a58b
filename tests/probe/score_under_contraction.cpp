// The score's own source, compiled here with every licence to fuse a multiply and an add (see
// CMakeLists.txt). Including it, rather than listing it, keeps any per-file options that the
// library build gives it from reaching this copy.
#include "probe/latency_measurement.cpp"

// The entry of the tool's own helpers: a process the supervisor started as a
// fresh exec of the tool's binary, to be the opener or a zygote.
#pragma once

namespace tagprobe {

// When ARGV is a helper's call (wire/helper_call.h) and its channel is
// there, runs that helper, never to return; else returns, and the process
// is the tool.
void runIfHelper(int argc, char** argv);

}  // namespace tagprobe

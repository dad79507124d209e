// The opener: a process of the tool's own, which never parses anything, that
// opens the files to read and hands the supervisor their descriptors. It is
// a process and not a thread because an open on a share that stopped
// answering may never return, and a process stuck there can be left behind,
// where a thread would hold up the tool's own exit.
#pragma once

namespace tagprobe {

// The opener's whole life, in the child after fork(): takes requests off
// CHANNEL and answers each there with the file's descriptor, opened with
// openInput() and hinted for reading, or with the reason it could not be;
// answers to files opened close together go in one packet. Ends when the
// supervisor closes the channel.
[[noreturn]] void runOpener(int channel, int threads);

}  // namespace tagprobe

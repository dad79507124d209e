// What passes between the supervisor and the zygote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/run_config.h"

namespace tagprobe {

// One packet each way. The supervisor asks with kSpawn; the zygote answers
// kSpawned (VALUE 0 with the worker's descriptors attached, or an errno),
// and says kEnded (VALUE the wait status) for each worker once it is gone.
enum Kind : std::uint8_t { kSpawn = 'S', kSpawned = 'W', kEnded = 'E' };
// No padding: every byte sent is a field's.
struct Message {
  std::int32_t kind;
  std::int32_t pid;
  std::int32_t value;
};
static_assert(sizeof(Message) == 12, "no padding");

// The most forks asked for in one packet: as many as there may be workers.
constexpr std::size_t kMaxZygoteRequests = kMaxJobs;

// Sends MESSAGE with FDS on CHANNEL, waiting while the other side has not
// taken the ones before; false once it is gone.
bool sendZygoteMessage(int channel, const Message& message, const std::vector<int>& fds = {});

}  // namespace tagprobe

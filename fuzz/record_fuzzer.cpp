// libFuzzer target: arbitrary bytes as what a taken-over worker could send
// the supervisor, through the supervisor's only parser of them. The input is
// decoded as one record's payload, read as that payload's frame arriving in
// two parts, and read as raw channel bytes, frames and all. Whatever decodes
// must encode back to the very bytes it came from, and those decode again to
// the same record. Seeds are payloads of realistic records
// (fuzz/corpus/record/, written by fuzz/make_wire_seeds.cpp).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "wire/worker_record.h"

namespace {

// RECORD as the channel carries it: the frame, and the cover after it.
std::string onTheWire(const tagprobe::WorkerRecord& record) {
  bool coverFollows = false;
  std::string bytes = tagprobe::encodeRecord(record.file, record.read, coverFollows);
  if (coverFollows) bytes += record.read.info.mp4->cover;
  return bytes;
}

// Decoding is strict, so a record has one encoding: RECORD, decoded from
// PAYLOAD, must give back PAYLOAD, and that must decode to itself again.
void checkRoundTrip(const tagprobe::WorkerRecord& record, std::string_view payload) {
  const std::string wire = onTheWire(record);
  if (std::string_view(wire).substr(4) != payload) std::abort();
  const std::optional<tagprobe::WorkerRecord> again = tagprobe::decodeRecord(payload);
  if (!again || onTheWire(*again) != wire) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::optional<tagprobe::WorkerRecord> decoded = tagprobe::decodeRecord(input);
  if (decoded) checkRoundTrip(*decoded, input);

  // The same payload as a frame, split anywhere, is taken or refused alike.
  {
    std::string frame = tagprobe::frame(input);
    const std::size_t split = size / 2;
    tagprobe::RecordReader reader;
    tagprobe::WorkerRecord record;
    reader.append(frame.data(), 4 + split);
    if (split < size && reader.next(record) != tagprobe::RecordReader::Next::kIncomplete) {
      std::abort();
    }
    reader.append(frame.data() + 4 + split, size - split);
    const tagprobe::RecordReader::Next taken = reader.next(record);
    if ((taken == tagprobe::RecordReader::Next::kRecord) != decoded.has_value()) std::abort();
    if (decoded && onTheWire(record) != onTheWire(*decoded)) std::abort();
    if (reader.midFrame()) std::abort();
  }

  // The input as raw channel bytes: frames of any size, until one is refused.
  {
    tagprobe::RecordReader reader;
    reader.append(input.data(), input.size());
    tagprobe::WorkerRecord record;
    while (reader.next(record) == tagprobe::RecordReader::Next::kRecord) {
      const std::string wire = onTheWire(record);
      checkRoundTrip(record, std::string_view(wire).substr(4));
    }
  }
  return 0;
}

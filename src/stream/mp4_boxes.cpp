#include "stream/mp4_boxes.h"

#include <cstring>
#include <vector>

namespace tagprobe {

namespace {

// The most boxes looked at, and the deepest nesting: a hostile file of
// millions of boxes, or of boxes nested thousands deep, costs a bounded walk.
constexpr int kMaxBoxes = 1 << 20;
constexpr int kMaxDepth = 16;

struct Box {
  std::uint64_t at = 0;
  std::uint64_t body = 0;  // where what it holds starts
  std::uint64_t end = 0;
  char type[5] = {};
};

enum class BoxRead : unsigned char { kOk, kShort, kBadSize };

// The header of the box at AT, which may reach to LIMIT (a size of 0 does).
BoxRead readBox(ByteSource& source, std::uint64_t at, std::uint64_t limit, Box& box) {
  unsigned char header[16];
  const std::size_t got = source.readAt(at, header, limit - at < 16 ? limit - at : 16);
  if (got < 8) return BoxRead::kShort;
  box.at = at;
  std::memcpy(box.type, header + 4, 4);
  const std::uint32_t small = be32(header);
  std::uint64_t size = small;
  box.body = at + 8;
  if (small == 1) {
    if (got < 16) return BoxRead::kShort;
    size = be64(header + 8);
    box.body = at + 16;
    if (size < 16) return BoxRead::kBadSize;
  } else if (small == 0) {
    size = limit - at;
  } else if (size < 8) {
    return BoxRead::kBadSize;
  }
  if (size > ~std::uint64_t{0} - at) return BoxRead::kBadSize;
  box.end = at + size;
  return BoxRead::kOk;
}

bool is(const Box& box, const char* type) { return std::memcmp(box.type, type, 4) == 0; }

bool named(const Box& box) {
  for (int i = 0; i < 4; ++i) {
    if (static_cast<unsigned char>(box.type[i]) < 0x20) return false;
  }
  return true;
}

std::string boxName(const Box& box) {
  std::string name = "the '";
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(box.type[i]);
    name += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  return name + "' box";
}

// Whether BOX holds boxes: every kind the check walks into, or with
// SAMPLES_ONLY only those on the way to a track's sample tables, which are
// all that reading a track's facts needs (its tags and the rest are the
// library's, and walking them would cost every MP4 file's read).
bool container(const Box& box, bool samplesOnly) {
  static const char* const kToSamples[] = {"moov", "trak", "mdia", "minf", "stbl"};
  static const char* const kOthers[] = {"edts", "dinf", "mvex", "moof", "traf", "udta", "meta"};
  for (const char* type : kToSamples) {
    if (is(box, type)) return true;
  }
  if (samplesOnly) return false;
  for (const char* type : kOthers) {
    if (is(box, type)) return true;
  }
  return false;
}

// The boxes of one track that its samples are found by.
struct TrackBoxes {
  std::optional<Box> hdlr, mdhd, stsd, stsz, stsc, stco, co64;
};

// What the walk found.
struct Tree {
  Fault fault;
  bool moov = false;
  bool mdat = false;
  bool fragments = false;
  std::vector<TrackBoxes> tracks;
};

class Walker {
 public:
  Walker(ByteSource& source, bool strict) : source_(source), strict_(strict) {}

  Tree walk() {
    children(0, source_.size(), 0);
    return std::move(tree_);
  }

 private:
  // The boxes from START to END, at DEPTH.
  void children(std::uint64_t start, std::uint64_t end, int depth) {
    std::uint64_t at = start;
    while (at < end && !tree_.fault) {
      if (++boxes_ > kMaxBoxes) return;
      Box box;
      // Fewer than a header's bytes before the end of a box is padding that
      // some writers leave; before the end of the file, a cut.
      switch (readBox(source_, at, end, box)) {
        case BoxRead::kShort:
          if (end == source_.size() && depth == 0 && strict_) {
            tree_.fault = endsShort(8 - (end - at), "the box header", at);
          }
          return;
        case BoxRead::kBadSize:
          if (strict_) tree_.fault = damaged("the box", at, "its size is impossible");
          return;
        case BoxRead::kOk:
          break;
      }
      if (strict_ && !named(box)) {
        tree_.fault = damaged("the box", at, "it has no name (its bytes may be zeroed)");
        return;
      }
      if (box.end > source_.size()) {
        if (strict_) tree_.fault = endsShort(box.end - source_.size(), boxName(box), at);
        return;
      }
      if (box.end > end) {
        if (strict_)
          tree_.fault = damaged(boxName(box), at, "it runs past the end of the box it is in");
        return;
      }
      look(box, depth);
      at = box.end;
    }
  }

  void look(const Box& box, int depth) {
    if (depth == 0 && is(box, "moov")) tree_.moov = true;
    if (depth == 0 && is(box, "mdat")) tree_.mdat = true;
    if (is(box, "moof")) tree_.fragments = true;
    if (is(box, "trak")) {
      tree_.tracks.emplace_back();
      track_ = &tree_.tracks.back();
    }
    if (track_) {
      if (is(box, "hdlr")) track_->hdlr = box;
      if (is(box, "mdhd")) track_->mdhd = box;
      if (is(box, "stsd")) track_->stsd = box;
      if (is(box, "stsz")) track_->stsz = box;
      if (is(box, "stsc")) track_->stsc = box;
      if (is(box, "stco")) track_->stco = box;
      if (is(box, "co64")) track_->co64 = box;
    }
    if (!container(box, !strict_)) return;
    if (depth + 1 >= kMaxDepth) {
      if (strict_) tree_.fault = damaged(boxName(box), box.at, "boxes are nested too deep in it");
      return;
    }
    std::uint64_t body = box.body;
    // An ISO 'meta' is a full box: a version and flags come before its boxes;
    // QuickTime's is not.
    if (is(box, "meta")) {
      unsigned char version[4];
      if (source_.readAt(body, version, 4) == 4 && be32(version) == 0) body += 4;
    }
    TrackBoxes* const outer = track_;
    children(body, box.end, depth + 1);
    if (is(box, "trak"))
      track_ = nullptr;
    else
      track_ = outer;
  }

  ByteSource& source_;
  bool strict_;
  Tree tree_;
  TrackBoxes* track_ = nullptr;
  int boxes_ = 0;
};

// Reads the entries of a table box front to back, a batch at a time.
class Table {
 public:
  // The table of BOX whose entries, of ENTRY bytes each, start HEADER bytes
  // into its body; COUNT is what its header says.
  Table(ByteSource& source, const Box& box, std::uint64_t header, std::size_t entry)
      : source_(source), at_(box.body + header), end_(box.end), entry_(entry) {}

  // Whether COUNT entries fit in the box.
  bool holds(std::uint64_t count) const { return at_ <= end_ && count <= (end_ - at_) / entry_; }

  std::uint64_t next() {
    if (used_ + entry_ > got_) {
      const std::uint64_t left = end_ > at_ ? end_ - at_ : 0;
      const std::size_t want =
          left < batch_.size() ? static_cast<std::size_t>(left) : batch_.size();
      got_ = source_.readAt(at_, batch_.data(), want - want % entry_);
      at_ += got_;
      used_ = 0;
      if (got_ < entry_) return 0;
    }
    const unsigned char* p = batch_.data() + used_;
    used_ += entry_;
    // An stsc entry's first field is its first chunk; the rest by field().
    return entry_ == 8 ? be64(p) : be32(p);
  }
  // The field at OFFSET of the entry next() last gave.
  std::uint32_t field(std::size_t offset) const {
    return be32(batch_.data() + used_ - entry_ + offset);
  }

 private:
  ByteSource& source_;
  std::uint64_t at_;
  std::uint64_t end_;
  std::size_t entry_;
  std::vector<unsigned char> batch_ = std::vector<unsigned char>(65520);
  std::size_t got_ = 0;
  std::size_t used_ = 0;
};

// The 4-byte count at BODY + 4 of a full box (after version and flags), or at
// OFFSET.
std::uint32_t countAt(ByteSource& source, const Box& box, std::uint64_t offset) {
  unsigned char bytes[4] = {};
  if (box.body + offset + 4 > box.end || source.readAt(box.body + offset, bytes, 4) != 4) return 0;
  return be32(bytes);
}

// A descriptor's length in the esds box: up to four bytes of seven bits.
bool descriptorLength(const unsigned char* p, std::size_t size, std::size_t& at,
                      std::uint32_t& length) {
  length = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= size) return false;
    const unsigned char byte = p[at++];
    length = length << 7 | (byte & 0x7fU);
    if (!(byte & 0x80)) return true;
  }
  return true;
}

// Whether P, SIZE bytes, has the descriptor tag TAG at AT; past it if so.
bool takeTag(const unsigned char* p, std::size_t size, std::size_t& at, unsigned char tag) {
  if (at >= size || p[at] != tag) return false;
  ++at;
  return true;
}

// Reads the esds body P (SIZE bytes, after version and flags) into TRACK.
void readEsds(const unsigned char* p, std::size_t size, Mp4AudioTrack& track) {
  std::size_t at = 0;
  std::uint32_t length = 0;
  if (!takeTag(p, size, at, 0x03) || !descriptorLength(p, size, at, length)) return;
  if (at + 3 > size) return;
  const unsigned char flags = p[at + 2];
  at += 3;
  if (flags & 0x80) at += 2;
  if (flags & 0x40) {
    if (at >= size) return;
    at += 1 + std::size_t{p[at]};
  }
  if (flags & 0x20) at += 2;
  if (!takeTag(p, size, at, 0x04) || !descriptorLength(p, size, at, length)) return;
  if (at + 13 > size) return;
  track.objectType = p[at];
  track.maxBitrate = be32(p + at + 5);
  track.avgBitrate = be32(p + at + 9);
  at += 13;
  if (!takeTag(p, size, at, 0x05) || !descriptorLength(p, size, at, length)) return;
  if (at + 2 > size || length < 2) return;
  // AudioSpecificConfig: object type (5 bits, or 6 more after 31), the
  // sampling frequency index (4 bits, or 24 more after 15), the channel
  // configuration (4 bits).
  std::uint64_t bits = 0;
  int have = 0;
  std::size_t next = at;
  const std::size_t stop = at + length < size ? at + length : size;
  auto take = [&](int count) -> std::uint32_t {
    while (have < count && next < stop) {
      bits = bits << 8 | p[next++];
      have += 8;
    }
    if (have < count) return 0;
    have -= count;
    return static_cast<std::uint32_t>((bits >> have) & ((1U << count) - 1));
  };
  std::uint32_t object = take(5);
  if (object == 31) object = 32 + take(6);
  if (take(4) == 15) take(24);
  track.aacObjectType = object;
  track.aacChannelConfig = take(4);
}

// Reads the first sample entry of STSD into TRACK.
void readSampleEntry(ByteSource& source, const Box& stsd, Mp4AudioTrack& track) {
  Box entry;
  if (stsd.body + 8 >= stsd.end ||
      readBox(source, stsd.body + 8, stsd.end, entry) != BoxRead::kOk || entry.end > stsd.end) {
    return;
  }
  track.entry.assign(entry.type, 4);
  unsigned char fields[28];
  if (entry.body + 28 > entry.end || source.readAt(entry.body, fields, 28) != 28) return;
  const std::uint32_t version = be16(fields + 8);
  track.entryChannels = be16(fields + 16);
  track.entrySampleSize = be16(fields + 18);
  std::uint64_t children = entry.body + 28 + (version == 1 ? 16 : version == 2 ? 36 : 0);
  // Its boxes, and those of a QuickTime 'wave' box among them.
  for (int pass = 0; pass < 2; ++pass) {
    std::uint64_t at = children;
    std::uint64_t end = entry.end;
    std::uint64_t wave = 0;
    std::uint64_t waveEnd = 0;
    for (int count = 0; at + 8 <= end && count < 64; ++count) {
      Box child;
      if (readBox(source, at, end, child) != BoxRead::kOk || child.end > end) break;
      const std::uint64_t length = child.end - child.body;
      if ((is(child, "esds") || is(child, "alac")) && length >= 4 && length <= 4096) {
        std::vector<unsigned char> body(static_cast<std::size_t>(length));
        if (source.readAt(child.body, body.data(), body.size()) == body.size()) {
          if (is(child, "esds")) {
            readEsds(body.data() + 4, body.size() - 4, track);
          } else if (body.size() >= 4 + 24) {
            const unsigned char* config = body.data() + 4;
            track.alacConfig = true;
            track.alacBitDepth = config[5];
            track.alacChannels = config[9];
            track.alacAvgBitrate = be32(config + 16);
          }
        }
      }
      if (is(child, "wave")) {
        wave = child.body;
        waveEnd = child.end;
      }
      at = child.end;
    }
    if (wave == 0) break;
    children = wave;
    entry.end = waveEnd;
  }
}

// The shortest sample that all zeros shows to be wiped: AAC's and ALAC's
// shortest frames are a few bytes.
constexpr std::uint64_t kWipedSample = 8;

bool allZero(const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

std::uint32_t aacConfigChannels(std::uint32_t config) {
  static constexpr std::uint32_t kChannels[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8, 0};
  return config < 16 ? kChannels[config] : 0;
}

std::optional<Mp4AudioTrack> readMp4AudioTrack(ByteSource& source) {
  const Tree tree = Walker(source, false).walk();
  for (const TrackBoxes& boxes : tree.tracks) {
    if (!boxes.hdlr || !boxes.stsd) continue;
    unsigned char handler[4];
    if (boxes.hdlr->body + 12 > boxes.hdlr->end ||
        source.readAt(boxes.hdlr->body + 8, handler, 4) != 4 ||
        std::memcmp(handler, "soun", 4) != 0) {
      continue;
    }
    Mp4AudioTrack track;
    readSampleEntry(source, *boxes.stsd, track);
    if (boxes.mdhd) {
      unsigned char header[32];
      const std::uint64_t length = boxes.mdhd->end - boxes.mdhd->body;
      if (length >= 24 && source.readAt(boxes.mdhd->body, header, length < 32 ? 24 : 32) >= 24) {
        if (header[0] == 1 && length >= 32) {
          track.timescale = be32(header + 20);
          track.duration = be64(header + 24);
        } else if (header[0] == 0) {
          track.timescale = be32(header + 12);
          track.duration = be32(header + 16);
        }
      }
    }
    // Only an ALAC track's bitrate is its bytes over its length.
    if (boxes.stsz && track.entry == "alac") {
      const std::uint32_t constant = countAt(source, *boxes.stsz, 4);
      const std::uint32_t count = countAt(source, *boxes.stsz, 8);
      track.samples = count;
      if (constant != 0) {
        track.sampleBytes = std::uint64_t{constant} * count;
      } else {
        Table sizes(source, *boxes.stsz, 12, 4);
        if (sizes.holds(count)) {
          for (std::uint32_t i = 0; i < count; ++i) track.sampleBytes += sizes.next();
        }
      }
    }
    return track;
  }
  return std::nullopt;
}

Fault checkMp4(ByteSource& source) {
  const Tree tree = Walker(source, true).walk();
  if (tree.fault) return tree.fault;
  if (!tree.moov) return std::string("it has no 'moov' box, which says where its samples are");
  const std::uint64_t size = source.size();
  std::uint64_t worstEnd = 0;
  std::uint64_t worstAt = 0;
  for (const TrackBoxes& boxes : tree.tracks) {
    if (!boxes.stsz || !boxes.stsc || (!boxes.stco && !boxes.co64)) continue;
    const Box& offsets = boxes.co64 ? *boxes.co64 : *boxes.stco;
    const std::size_t offsetBytes = boxes.co64 ? 8 : 4;
    const std::uint32_t constant = countAt(source, *boxes.stsz, 4);
    const std::uint32_t sampleCount = countAt(source, *boxes.stsz, 8);
    const std::uint32_t runCount = countAt(source, *boxes.stsc, 4);
    const std::uint32_t chunkCount = countAt(source, offsets, 4);
    Table sizes(source, *boxes.stsz, 12, 4);
    Table runs(source, *boxes.stsc, 8, 12);
    Table chunks(source, offsets, 8, offsetBytes);
    if (constant == 0 && !sizes.holds(sampleCount)) {
      return damaged("the 'stsz' box", boxes.stsz->at, "it lists more samples than it holds");
    }
    if (!runs.holds(runCount)) {
      return damaged("the 'stsc' box", boxes.stsc->at, "it lists more entries than it holds");
    }
    if (!chunks.holds(chunkCount)) {
      return damaged(boxName(offsets), offsets.at, "it lists more chunks than it holds");
    }
    if (sampleCount != 0 && !tree.mdat && !tree.fragments) {
      return std::string("it has no 'mdat' box, where its samples would be");
    }
    // Each chunk's samples, by the runs of the sample-to-chunk table.
    std::uint32_t run = 0;
    std::uint64_t runFirst = 0;
    std::uint64_t perChunk = 0;
    std::uint64_t nextFirst = 0;
    if (runCount > 0) {
      runFirst = runs.next();
      perChunk = runs.field(4);
      run = 1;
      nextFirst = run < runCount ? runs.next() : ~std::uint64_t{0};
    }
    // AAC and ALAC frames end with an element that has bits set: a sample
    // all of zeros is one whose bytes were wiped.
    Mp4AudioTrack kind;
    if (boxes.stsd) readSampleEntry(source, *boxes.stsd, kind);
    const bool wipedShows = kind.entry == "mp4a" || kind.entry == "alac";
    Scanner scan(source, 0, size);
    std::uint64_t samplesLeft = sampleCount;
    for (std::uint64_t chunk = 1; chunk <= chunkCount && samplesLeft > 0; ++chunk) {
      while (chunk >= nextFirst) {
        runFirst = nextFirst;
        perChunk = runs.field(4);
        ++run;
        nextFirst = run < runCount ? runs.next() : ~std::uint64_t{0};
      }
      if (chunk < runFirst) perChunk = 0;
      const std::uint64_t start = chunks.next();
      std::uint64_t bytes = 0;
      const std::uint64_t here = perChunk < samplesLeft ? perChunk : samplesLeft;
      // Samples of one size are counted, not walked: their count is no
      // table's length, and may be billions.
      if (constant != 0) bytes = here * constant;
      for (std::uint64_t i = 0; constant == 0 && i < here; ++i) {
        const std::uint64_t sample = sizes.next();
        const std::uint64_t at = start + bytes;
        bytes += sample;
        if (!wipedShows || sample < kWipedSample || sample > Scanner::kWindow ||
            at + sample > size) {
          continue;
        }
        scan.seek(at);
        const unsigned char* data = scan.look(static_cast<std::size_t>(sample));
        if (data && allZero(data, static_cast<std::size_t>(sample))) {
          return damaged(
              "the sample", at,
              "its " + std::to_string(sample) + " bytes are all zeros (they were wiped)");
        }
      }
      samplesLeft -= here;
      if (start + bytes > size && start + bytes > worstEnd) {
        worstEnd = start + bytes;
        worstAt = start;
      }
    }
  }
  if (worstEnd > size) return endsShort(worstEnd - size, "the chunk of samples", worstAt);
  return std::nullopt;
}

}  // namespace tagprobe

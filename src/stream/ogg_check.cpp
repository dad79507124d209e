/*
 * Feeds the source to libogg in chunks and takes back one page at a time, holding each against
 * what its logical stream has shown so far. The offset of the next due page moves by whole pages,
 * so a fault can name where it lies. The state per stream is kept by serial number, which lets
 * streams interleave. The first fault ends the walk; what depends on a stream's last page is
 * judged after the loop.
 */
#include "stream/ogg_check.h"

#include <ogg/ogg.h>

#include <cstring>
#include <map>
#include <memory>

namespace tagprobe {

namespace {

// Each logical stream's pages so far.
struct LogicalStream {
  long lastPage = 0;
  // Kept for the message about a stream with no end, which names this page.
  std::uint64_t lastPageAt = 0;
  bool ended = false;
  // -1 until a page states a position.
  ogg_int64_t lastGranule = -1;
  std::uint64_t flacSamples = 0;  // what a FLAC stream's STREAMINFO says; 0 when unknown
};

// The samples the STREAMINFO in the first packet of a FLAC stream's first
// page says (0 when it says none or it is no FLAC stream).
std::uint64_t flacSamplesOf(const ogg_page& page) {
  // The identification packet has 13 bytes up to and including "fLaC", then a 4-byte metadata
  // block header, then STREAMINFO. Its first 18 bytes reach the end of the sample count, so a
  // shorter body is refused before any of it is read.
  const auto* body = page.body;
  if (page.body_len < 13 + 4 + 18 ||
      std::memcmp(body,
                  "\x7f"
                  "FLAC",
                  5) != 0 ||
      std::memcmp(body + 9, "fLaC", 4) != 0) {
    return 0;
  }
  const unsigned char* info = body + 13 + 4;
  // The count has 36 bits: the low four of byte 13, then the next four bytes. A byte 13 of 0xf1
  // followed by four zeros gives 1 << 32, or 4294967296 samples.
  return std::uint64_t{info[13] & 0x0fU} << 32 | be32(info + 14);
}

// Says what the bytes at AT (LEFT of them, up to the end) are, when they form
// no page.
std::string notAPage(ByteSource& source, std::uint64_t at, std::uint64_t left, bool atEnd) {
  // Room for the longest page header: 27 fixed bytes and up to 255 segment sizes.
  unsigned char header[27 + 255];
  const std::size_t got = source.readAt(
      at, header, left < sizeof header ? static_cast<std::size_t>(left) : sizeof header);
  if (got < 4 || std::memcmp(header, "OggS", 4) != 0) return noneWhereDue("Ogg page", at);
  if (!atEnd) return damaged("the Ogg page", at, "its checksum does not match");
  if (got < 27 || got < 27U + header[26]) {
    return "it ends inside the header of the Ogg page at byte " + std::to_string(at);
  }
  // A page is its header, its segment table and the sum of the sizes in that table. Two segments
  // of 255 and 10 bytes make 27 + 2 + 265 = 294.
  std::uint64_t length = 27U + header[26];
  for (unsigned i = 0; i < header[26]; ++i) length += header[27 + i];
  if (length > left) return endsShort(length - left, "the Ogg page", at);
  return damaged("the Ogg page", at, "its checksum does not match");
}

}  // namespace

Fault checkOgg(ByteSource& source) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  // Frees libogg's buffer on every return below; the state itself lives on the stack.
  const std::unique_ptr<ogg_sync_state, int (*)(ogg_sync_state*)> owned(&sync, ogg_sync_clear);
  constexpr long kChunk = 1L << 20;
  const std::uint64_t size = source.size();
  std::uint64_t fed = 0;  // bytes handed to libogg
  std::uint64_t at = 0;   // where the next page starts
  std::map<long, LogicalStream> streams;
  bool first = true;
  for (;;) {
    ogg_page page;
    const long result = ogg_sync_pageseek(&sync, &page);
    // A negative result means libogg skipped bytes to find a page. The position has not moved yet,
    // so it still names the place where the page was due.
    if (result < 0) return notAPage(source, at, fed - at, false);
    if (result == 0) {
      if (fed >= size) {
        // Bytes fed but never returned as a page are an unfinished one; with none left, the file
        // ended on a page boundary.
        if (fed > at) return notAPage(source, at, fed - at, true);
        break;
      }
      char* buffer = ogg_sync_buffer(&sync, kChunk);
      if (!buffer) return std::string("out of memory");
      const std::size_t got = source.readAt(fed, reinterpret_cast<unsigned char*>(buffer), kChunk);
      ogg_sync_wrote(&sync, static_cast<long>(got));
      fed += got;
      if (got == 0) {
        if (fed > at) return notAPage(source, at, fed - at, true);
        break;
      }
      continue;
    }
    const long serial = ogg_page_serialno(&page);
    const long number = ogg_page_pageno(&page);
    const ogg_int64_t granule = ogg_page_granulepos(&page);
    auto found = streams.find(serial);
    if (found == streams.end()) {
      if (!ogg_page_bos(&page)) {
        return damaged(
            "the Ogg page", at,
            first ? "it does not begin a stream" : "it belongs to no stream begun before it");
      }
      // A bound on what a hostile file can make us keep.
      if (streams.size() >= 4096)
        return damaged("the Ogg page", at, "it begins one stream too many");
      LogicalStream begun;
      // The first page's number is taken as it stands; only the steps after it are checked.
      begun.lastPage = number;
      begun.lastPageAt = at;
      begun.lastGranule = granule;
      begun.flacSamples = flacSamplesOf(page);
      begun.ended = ogg_page_eos(&page) != 0;
      streams.emplace(serial, begun);
    } else {
      LogicalStream& stream = found->second;
      if (stream.ended)
        return damaged("the Ogg page", at, "it comes after the last page of its stream");
      if (number != stream.lastPage + 1) {
        return damaged("the Ogg page", at,
                       "it is page " + std::to_string(number) + " of its stream where page " +
                           std::to_string(stream.lastPage + 1) + " is due (pages are missing)");
      }
      // A position of -1 means that no packet ends on the page, so it is neither compared nor
      // stored. After 100, -1, 90 the last page is still held against 100 and fails.
      if (granule != -1 && stream.lastGranule != -1 && granule < stream.lastGranule) {
        return damaged("the Ogg page", at, "its position is before that of the page before it");
      }
      stream.lastPage = number;
      stream.lastPageAt = at;
      if (granule != -1) stream.lastGranule = granule;
      stream.ended = ogg_page_eos(&page) != 0;
    }
    first = false;
    at += static_cast<std::uint64_t>(result);
  }
  if (streams.empty()) return noneWhereDue("Ogg page", 0);
  for (const auto& [serial, stream] : streams) {
    if (!stream.ended) {
      return "its stream has no end: the last Ogg page, at byte " +
             std::to_string(stream.lastPageAt) + ", is not marked as the last";
    }
    if (stream.flacSamples != 0 && stream.lastGranule >= 0 &&
        static_cast<std::uint64_t>(stream.lastGranule) < stream.flacSamples) {
      return holdsFewer(stream.flacSamples, static_cast<std::uint64_t>(stream.lastGranule),
                        "samples");
    }
  }
  return std::nullopt;
}

}  // namespace tagprobe

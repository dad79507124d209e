/*
 * Turns requests to open, list, look up and ping into frames packed in outgoing_, and the opener's
 * answers back into opened files, look-ups and pieces of listings. The queueing calls only append;
 * nothing leaves before sendPending(). receive() sorts the answers by kind into its caller's
 * vectors and pairs each opened file with the next descriptor of the same packet. start() comes
 * first, as both directions use the channel it sets up; retire() drops that channel and whatever
 * was still queued.
 */
#include "supervision/opener_handle.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "wire/frames.h"

namespace tagprobe {

namespace {

ListingPiece pieceOf(const OpenAnswer& answer) {
  ListingPiece piece;
  piece.key = answer.lookUp;
  piece.first = answer.first;
  for (const OpenAnswer::Entry& entry : answer.entries) {
    piece.entries.push_back({entry.name, static_cast<EntryKind>(entry.kind), entry.reason});
  }
  piece.done = (answer.listed & OpenAnswer::kDone) != 0;
  piece.notAFolder = (answer.listed & OpenAnswer::kNotAFolder) != 0;
  piece.named = (answer.listed & OpenAnswer::kNamed) != 0;
  piece.error = answer.reason;
  piece.lookingAt = answer.lookingAt;
  piece.canonical = answer.canonical;
  piece.device = answer.folder.device;
  piece.inode = answer.folder.inode;
  return piece;
}

}  // namespace

bool Opener::start(int threads) {
  outgoing_.clear();
  HelperCall call;
  call.kind = HelperCall::Kind::kOpener;
  // Clamped before the cast, which would make a negative count a huge one: -1 goes out as 1.
  call.threads = static_cast<std::uint32_t>(std::clamp(threads, 1, int{kMostOpenerThreads}));
  // Counted from here, so that the silence of a former opener is not held against this one.
  lastHeard_ = monotonicNow();
  return process_.startHelper(channel_, call);
}

void Opener::queue(const OpenRequest& request) {
  // The size is checked before the request is appended, so a packet may pass kPacketBytes by its
  // last request, and no request is split between two packets.
  if (outgoing_.empty() || outgoing_.back().size() >= kPacketBytes) outgoing_.emplace_back();
  appendOpenRequest(outgoing_.back(), request);
}

void Opener::open(FileId file, const std::string& path, const std::string& beneath) {
  OpenRequest asked;
  asked.file = file;
  asked.path = path;
  asked.root = beneath;
  queue(asked);
}

void Opener::list(std::uint32_t key, const ListRequest& request) {
  OpenRequest asked;
  asked.kind = OpenRequest::Kind::kList;
  asked.lookUp = key;
  asked.path = request.path;
  asked.root = request.root;
  asked.skip = request.skip;
  asked.lookFrom = request.lookFrom;
  asked.flags = static_cast<std::uint8_t>((request.argument ? OpenRequest::kArgument : 0) |
                                          (request.follow ? OpenRequest::kFollow : 0));
  queue(asked);
}

void Opener::lookUp(std::uint32_t key, const std::string& path) {
  OpenRequest asked;
  asked.kind = OpenRequest::Kind::kLookUp;
  asked.lookUp = key;
  asked.path = path;
  queue(asked);
}

void Opener::ping() {
  OpenRequest asked;
  asked.kind = OpenRequest::Kind::kPing;
  queue(asked);
}

void Opener::sendPending() {
  std::size_t sent = 0;
  // Stops at the first packet refused, which keeps the order: with three queued and the second
  // refused, only the first is erased and two wait for the next call.
  while (sent < outgoing_.size() && channel_ &&
         sendPacket(channel_.get(), outgoing_[sent], {}) >= 0) {
    ++sent;
  }
  outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(sent));
}

bool Opener::receive(std::vector<OpenedInput>& opened, std::vector<LookedUp>& lookedUp,
                     std::vector<FileId>& lost, std::vector<ListingPiece>& listed) {
  if (!channel_) return false;
  std::vector<ReceivedPacket> packets;
  for (;;) {
    packets.clear();
    const int got = answers_.receive(channel_.get(), packets);
    if (got < 0 && errno == EAGAIN) return true;
    if (got <= 0) return false;
    lastHeard_ = monotonicNow();
    for (ReceivedPacket& packet : packets) {
      // The opener sends no empty packet: one is the end of the channel,
      // once the opener is gone.
      if (packet.bytes.empty()) return false;
      // Both the buffer and nextFd start anew with each packet: a frame must be whole within its
      // packet, and descriptors belong to the answers they came with.
      FrameBuffer frames;
      frames.append(packet.bytes.data(), packet.bytes.size());
      std::string_view payload;
      std::size_t nextFd = 0;
      for (FrameBuffer::Next next;
           (next = frames.next(payload, kAnswerPacketBytes)) != FrameBuffer::Next::kIncomplete;) {
        const std::optional<OpenAnswer> answer =
            next == FrameBuffer::Next::kFrame ? decodeOpenAnswer(payload) : std::nullopt;
        // What was decoded before a bad frame stays in the caller's vectors, even though the call
        // returns false.
        if (!answer) return false;
        // A pong carries nothing more: its arrival has already set lastHeard_.
        if (answer->kind == OpenAnswer::Kind::kPong) continue;
        if (answer->kind == OpenAnswer::Kind::kListed) {
          listed.push_back(pieceOf(*answer));
          continue;
        }
        if (answer->kind == OpenAnswer::Kind::kLookedUp) {
          lookedUp.push_back({answer->lookUp, answer->identities});
          continue;
        }
        OpenedInput one;
        one.file = answer->file;
        if (answer->kind == OpenAnswer::Kind::kFailed) {
          one.reason = answer->reason;
        } else {
          // An answer of a file opened came with its descriptor, unless
          // this process had no room for it.
          if (nextFd >= packet.fds.size()) {
            if (!packet.descriptorsCut) return false;
            lost.push_back(answer->file);
            continue;
          }
          one.opened.fd = std::move(packet.fds[nextFd++]);
          one.opened.size = static_cast<off_t>(answer->size);
          one.opened.device = static_cast<dev_t>(answer->opened.device);
          one.opened.inode = static_cast<ino_t>(answer->opened.inode);
        }
        opened.push_back(std::move(one));
      }
      // Every descriptor must have been claimed by an answer: two that come with a single opened
      // file end the exchange.
      if (frames.midFrame() || nextFd != packet.fds.size()) return false;
    }
    // A batch that was not full has emptied the channel, which spares a call just to be told
    // EAGAIN; a full one may have left more behind.
    if (static_cast<std::size_t>(got) < answers_.maxPackets()) return true;
  }
}

void Opener::retire() {
  channel_.reset();
  outgoing_.clear();
  process_.end();
}

}  // namespace tagprobe

#include "stream/av_check.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>

#include "stream/av_library.h"
#include "stream/fault_words.h"

namespace tagprobe {

namespace {

// The first error FFmpeg logs while a check runs: what `ffmpeg -v error`
// would print. A reader runs one check at a time, on one thread.
std::string* logged = nullptr;

void logCallback(void* context, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_ERROR || !logged || !logged->empty()) return;
  const AvLibrary* av = avLibrary();
  if (!av) return;
  char line[512];
  int prefix = 0;
  av->logFormatLine(context, level, format, arguments, line, sizeof line, &prefix);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  *logged = text.empty() ? "an error" : text;
}

// SOURCE as FFmpeg reads it, from a position of its own.
struct Input {
  ByteSource* source;
  std::uint64_t position = 0;
};

int readInput(void* opaque, std::uint8_t* into, int size) {
  auto* input = static_cast<Input*>(opaque);
  if (size <= 0) return 0;
  const std::size_t got =
      input->source->readAt(input->position, into, static_cast<std::size_t>(size));
  input->position += got;
  return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

std::int64_t seekInput(void* opaque, std::int64_t offset, int whence) {
  auto* input = static_cast<Input*>(opaque);
  const auto size = static_cast<std::int64_t>(input->source->size());
  std::int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return size;
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = static_cast<std::int64_t>(input->position);
      break;
    case SEEK_END:
      base = size;
      break;
    default:
      return -1;
  }
  if (offset > size - base || base + offset < 0) return -1;
  input->position = static_cast<std::uint64_t>(base + offset);
  return base + offset;
}

// Everything one check holds of FFmpeg's, freed whatever way it ends.
struct Session {
  explicit Session(const AvLibrary& library) : av(library) {}
  ~Session() {
    if (frame) av.frameFree(&frame);
    if (packet) av.packetFree(&packet);
    if (codec) av.codecFree(&codec);
    if (format) av.closeInput(&format);
    if (io) {
      av.free(io->buffer);
      av.ioFree(&io);
    }
    logged = nullptr;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const AvLibrary& av;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  std::string log;
};

StreamCheck failed(std::string says) {
  StreamCheck check;
  check.state = StreamCheck::kFailed;
  check.says = std::move(says);
  return check;
}

std::string errorWords(const AvLibrary& av, int error) {
  char text[256] = {};
  if (av.strerror(error, text, sizeof text) != 0) return "error " + std::to_string(error);
  std::string words = text;
  if (!words.empty())
    words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  return words;
}

}  // namespace

StreamCheck avCheck(ByteSource& source, bool decode) {
  const AvLibrary* library = avLibrary();
  if (!library) {
    StreamCheck check;
    check.state = StreamCheck::kNotChecked;
    check.says = "FFmpeg's libraries, which it would be checked through, are not loaded";
    return check;
  }
  const AvLibrary& av = *library;
  Session session(av);
  av.logSetCallback(logCallback);
  logged = &session.log;
  Input input{&source};
  constexpr int kBuffer = 64 * 1024;
  auto* buffer = static_cast<unsigned char*>(av.malloc(kBuffer));
  if (!buffer) return failed("out of memory");
  session.io = av.ioAlloc(buffer, kBuffer, 0, &input, readInput, nullptr, seekInput);
  if (!session.io) {
    av.free(buffer);
    return failed("out of memory");
  }
  session.format = av.formatAlloc();
  if (!session.format) return failed("out of memory");
  session.format->pb = session.io;
  session.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  int result = av.openInput(&session.format, nullptr, nullptr, nullptr);
  if (result < 0) {
    // A type the library reads and FFmpeg does not is no fault of the file
    // (the formats whose header FFmpeg would find damaged have a walk of
    // their own, which ran first).
    StreamCheck check;
    check.state = StreamCheck::kNotChecked;
    check.says = "FFmpeg, which it would be checked through, cannot read it (" +
                 (session.log.empty() ? errorWords(av, result) : session.log) + ")";
    return check;
  }
  const AVCodec* decoder = nullptr;
  int stream = av.findBestStream(session.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (stream < 0 || session.format->streams[stream]->codecpar->sample_rate == 0) {
    av.findStreamInfo(session.format, nullptr);
    stream = av.findBestStream(session.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  }
  if (stream < 0) return failed("FFmpeg finds no audio stream in it");
  if (decode) {
    if (!decoder) return failed("FFmpeg has no decoder for its stream");
    session.codec = av.codecAlloc(decoder);
    if (!session.codec) return failed("out of memory");
    av.parametersToContext(session.codec, session.format->streams[stream]->codecpar);
    // One thread per reader: the readers are what runs on every core. The
    // checksums that frames carry are checked too (TTA's, for one).
    session.codec->thread_count = 1;
    session.codec->err_recognition |= AV_EF_CRCCHECK;
    result = av.codecOpen(session.codec, decoder, nullptr);
    if (result < 0) return failed("FFmpeg cannot open its decoder: " + errorWords(av, result));
    session.frame = av.frameAlloc();
    if (!session.frame) return failed("out of memory");
  }
  session.packet = av.packetAlloc();
  if (!session.packet) return failed("out of memory");
  // What was logged before the first packet, while the header was read.
  if (!session.log.empty()) return failed("FFmpeg says its header is damaged: " + session.log);
  std::int64_t at = 0;  // the last packet's place in the file
  const auto frameFault = [&](const std::string& why) {
    return failed("the frame at byte " + std::to_string(at) + " does not decode: " + why);
  };
  // Takes the frames the decoder has ready; false once it reported a fault.
  const auto drain = [&](StreamCheck& fault) {
    for (;;) {
      const int got = av.receiveFrame(session.codec, session.frame);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) {
        fault = frameFault(session.log.empty() ? errorWords(av, got) : session.log);
        return false;
      }
      if (!session.log.empty()) {
        fault = frameFault(session.log);
        return false;
      }
    }
  };
  for (;;) {
    result = av.readFrame(session.format, session.packet);
    if (result == AVERROR_EOF) break;
    if (result < 0) {
      return failed("reading its stream fails after byte " + std::to_string(at) + ": " +
                    (session.log.empty() ? errorWords(av, result) : session.log));
    }
    const AVPacket& packet = *session.packet;
    if (packet.pos >= 0) at = packet.pos;
    if (packet.stream_index == stream) {
      if (packet.flags & AV_PKT_FLAG_CORRUPT) {
        av.packetUnref(session.packet);
        return failed(
            "it ends short of what its stream says, or is damaged there (the packet at byte " +
            std::to_string(at) + ")");
      }
      // Without a decoder, a packet of a codec whose packets are blocks of
      // one size shows a cut by its size.
      const int block = session.format->streams[stream]->codecpar->block_align;
      if (!decode && block > 0 && packet.size % block != 0) {
        const int missing = block - packet.size % block;
        av.packetUnref(session.packet);
        return failed(endsShort(static_cast<std::uint64_t>(missing), "the packet",
                                static_cast<std::uint64_t>(at)));
      }
      if (decode) {
        const int sent = av.sendPacket(session.codec, session.packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
          av.packetUnref(session.packet);
          return frameFault(session.log.empty() ? errorWords(av, sent) : session.log);
        }
        StreamCheck fault;
        if (!drain(fault)) {
          av.packetUnref(session.packet);
          return fault;
        }
      }
    }
    av.packetUnref(session.packet);
    if (!session.log.empty()) {
      return failed("FFmpeg finds its stream damaged after byte " + std::to_string(at) + ": " +
                    session.log);
    }
  }
  if (decode) {
    av.sendPacket(session.codec, nullptr);
    StreamCheck fault;
    if (!drain(fault)) return fault;
  }
  if (!session.log.empty())
    return failed("FFmpeg finds its stream damaged at its end: " + session.log);
  StreamCheck passed;
  passed.state = StreamCheck::kPassed;
  return passed;
}

}  // namespace tagprobe

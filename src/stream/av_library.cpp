/*
 * Opens libavutil, libavcodec and libavformat at run time and gathers the functions the checks
 * call in one table of pointers. loadAvLibrary() does the work on its first call and keeps the
 * outcome, a table or the words for the failure; avLibrary() only reads it back and loads nothing.
 * The pointer it reads is a plain one, so the first load must be over before other threads ask for
 * it.
 */
#include "stream/av_library.h"

#include <dlfcn.h>

#include <string>

namespace tagprobe {

namespace {

const AvLibrary* loaded = nullptr;
const char* failure = nullptr;

// Function is deduced from the field, so the cast takes its type from FFmpeg's header. Nothing
// ties NAME to that field: a wrong pairing compiles and fails only when called.
template <typename Function>
bool bind(void* library, const char* name, Function& into) {
  void* symbol = ::dlsym(library, name);
  if (!symbol) return false;
  into = reinterpret_cast<Function>(symbol);
  return true;
}

const AvLibrary* load() {
  // The libraries of the major versions the headers were, whose ABI the
  // structures the checks read are of.
  const std::string util = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
  const std::string codec = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
  const std::string format = "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR);
  // Each library is opened only if the one before it was, so f alone tells whether all three are
  // there.
  void* u = ::dlopen(util.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* c = u ? ::dlopen(codec.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  void* f = c ? ::dlopen(format.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!f) {
    failure = "FFmpeg's libraries (libavformat, libavcodec) cannot be loaded";
    return nullptr;
  }
  // Static because its address is handed out for the rest of the run; the libraries stay open,
  // which keeps the pointers valid.
  static AvLibrary av;
  const bool ok =
      bind(u, "av_malloc", av.malloc) && bind(u, "av_free", av.free) &&
      bind(u, "av_log_set_callback", av.logSetCallback) &&
      bind(u, "av_log_format_line2", av.logFormatLine) && bind(u, "av_strerror", av.strerror) &&
      bind(u, "av_frame_alloc", av.frameAlloc) && bind(u, "av_frame_free", av.frameFree) &&
      bind(f, "avformat_alloc_context", av.formatAlloc) &&
      bind(f, "avio_alloc_context", av.ioAlloc) && bind(f, "avio_context_free", av.ioFree) &&
      bind(f, "avformat_open_input", av.openInput) &&
      bind(f, "avformat_find_stream_info", av.findStreamInfo) &&
      bind(f, "av_find_best_stream", av.findBestStream) && bind(f, "av_read_frame", av.readFrame) &&
      bind(f, "avformat_close_input", av.closeInput) &&
      bind(c, "avcodec_find_decoder", av.findDecoder) &&
      bind(c, "avcodec_alloc_context3", av.codecAlloc) &&
      bind(c, "avcodec_parameters_to_context", av.parametersToContext) &&
      bind(c, "avcodec_open2", av.codecOpen) && bind(c, "avcodec_send_packet", av.sendPacket) &&
      bind(c, "avcodec_receive_frame", av.receiveFrame) &&
      bind(c, "avcodec_free_context", av.codecFree) && bind(c, "av_packet_alloc", av.packetAlloc) &&
      bind(c, "av_packet_free", av.packetFree) && bind(c, "av_packet_unref", av.packetUnref);
  if (!ok) {
    failure = "FFmpeg's libraries lack a function the checks need";
    return nullptr;
  }
  return &av;
}

}  // namespace

const AvLibrary* loadAvLibrary(const char** whyNot) {
  static const AvLibrary* const once = loaded = load();
  // Null after a successful load, since only the failing paths of load() set it.
  if (whyNot) *whyNot = failure;
  return once;
}

const AvLibrary* avLibrary() { return loaded; }

}  // namespace tagprobe

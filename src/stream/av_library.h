// FFmpeg's demuxers and decoders (libavformat, libavcodec, libavutil),
// loaded only by a run that checks streams: they bring in over a hundred
// libraries, which a plain run would otherwise pay for at every start.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace tagprobe {

// The functions the checks call, from the libraries of the major versions
// the tool was built with.
struct AvLibrary {
  decltype(&::av_malloc) malloc;
  decltype(&::av_free) free;
  decltype(&::av_log_set_callback) logSetCallback;
  decltype(&::av_log_format_line2) logFormatLine;
  decltype(&::av_strerror) strerror;
  decltype(&::av_frame_alloc) frameAlloc;
  decltype(&::av_frame_free) frameFree;
  decltype(&::avformat_alloc_context) formatAlloc;
  decltype(&::avio_alloc_context) ioAlloc;
  decltype(&::avio_context_free) ioFree;
  decltype(&::avformat_open_input) openInput;
  decltype(&::avformat_find_stream_info) findStreamInfo;
  decltype(&::av_find_best_stream) findBestStream;
  decltype(&::av_read_frame) readFrame;
  decltype(&::avformat_close_input) closeInput;
  decltype(&::avcodec_find_decoder) findDecoder;
  decltype(&::avcodec_alloc_context3) codecAlloc;
  decltype(&::avcodec_parameters_to_context) parametersToContext;
  decltype(&::avcodec_open2) codecOpen;
  decltype(&::avcodec_send_packet) sendPacket;
  decltype(&::avcodec_receive_frame) receiveFrame;
  decltype(&::avcodec_free_context) codecFree;
  decltype(&::av_packet_alloc) packetAlloc;
  decltype(&::av_packet_free) packetFree;
  decltype(&::av_packet_unref) packetUnref;
};

// Loads the libraries once, before any sandbox is entered (loading opens
// files), and returns their functions; null when they cannot be loaded,
// and WHY_NOT then says why. Later calls return the same.
const AvLibrary* loadAvLibrary(const char** whyNot = nullptr);

// The functions loaded by loadAvLibrary(), or null when it was not called
// or failed.
const AvLibrary* avLibrary();

}  // namespace tagprobe

/*
 * Flushes an FFmpeg coder by sending it a null input and throwing away what comes out, then frees
 * its context.
 */
#include "velmora_client_lib/velm_video/codec/ffmpeg_owners.h"

namespace com::velmora::video::codec {

void drain_and_free_codec_context(AVCodecContext* context)
{
    if (!context) return;
    if (context->codec && av_codec_is_encoder(context->codec)) {
        // A null frame is FFmpeg's end-of-stream mark, so the receive loop below is sure to end.
        if (avcodec_send_frame(context, nullptr) == 0) {
            if (AVPacket* packet = av_packet_alloc()) {
                while (avcodec_receive_packet(context, packet) == 0) av_packet_unref(packet);
                av_packet_free(&packet);
            }
        }
    } else if (context->codec && av_codec_is_decoder(context->codec)) {
        if (avcodec_send_packet(context, nullptr) == 0) {
            if (AVFrame* frame = av_frame_alloc()) {
                while (avcodec_receive_frame(context, frame) == 0) av_frame_unref(frame);
                av_frame_free(&frame);
            }
        }
    }
    // Clears this local copy alone; the caller's pointer is left dangling.
    avcodec_free_context(&context);
}

}  // namespace com::velmora::video::codec

// av1_slot_stream <file>: a flat 8192x8192 AV1 key frame, then seven inter frames, each predicted from slot 0 and
// refreshing slot 1, 2, ... 7 in turn, so that a decoder ends up keeping eight pictures of that size. libaom's
// realtime encoder with its reference configuration chosen frame by frame. Each temporal unit is written after
// its size in four bytes, least significant first. Takes about 1.5 GB and a few seconds.
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: av1_slot_stream <file>\n");
        return 2;
    }
    constexpr unsigned kSide = 8192;
    constexpr int kSlots = 8;
    aom_codec_enc_cfg_t cfg;
    if (aom_codec_enc_config_default(aom_codec_av1_cx(), &cfg, AOM_USAGE_REALTIME) != AOM_CODEC_OK) return 1;
    cfg.g_w = cfg.g_h = kSide;
    cfg.g_lag_in_frames = 0;
    cfg.g_threads = 1;
    cfg.rc_end_usage = AOM_CBR;
    cfg.rc_target_bitrate = 1000;
    cfg.kf_mode = AOM_KF_DISABLED;
    aom_codec_ctx_t ctx;
    if (aom_codec_enc_init(&ctx, aom_codec_av1_cx(), &cfg, 0) != AOM_CODEC_OK) return 1;
    aom_codec_control(&ctx, AOME_SET_CPUUSED, 10);
    aom_codec_control(&ctx, AV1E_SET_ENABLE_CDEF, 0);
    // One layer; the reference configuration below is honoured only for a stream with layers set.
    aom_svc_params_t layers{};
    layers.number_spatial_layers = layers.number_temporal_layers = 1;
    layers.max_quantizers[0] = 56;
    layers.min_quantizers[0] = 2;
    layers.scaling_factor_num[0] = layers.scaling_factor_den[0] = 1;
    layers.layer_target_bitrate[0] = static_cast<int>(cfg.rc_target_bitrate);
    layers.framerate_factor[0] = 1;
    if (aom_codec_control(&ctx, AV1E_SET_SVC_PARAMS, &layers) != AOM_CODEC_OK) return 1;
    aom_image_t* img = aom_img_alloc(nullptr, AOM_IMG_FMT_I420, kSide, kSide, 16);
    if (!img) return 1;
    for (int plane = 0; plane < 3; ++plane)
        std::memset(img->planes[plane], plane ? 128 : 90, static_cast<size_t>(img->stride[plane]) * (plane ? kSide / 2 : kSide));
    std::ofstream out(argv[1], std::ios::binary);
    for (int n = 0; n < kSlots; ++n) {
        aom_svc_layer_id_t layer{};
        aom_codec_control(&ctx, AV1E_SET_SVC_LAYER_ID, &layer);
        // LAST names slot 0, LAST2 the slot this frame refreshes (libaom refreshes only slots a reference names).
        aom_svc_ref_frame_config_t refs{};
        refs.reference[0] = n > 0;
        refs.ref_idx[1] = n;
        for (int slot = 0; slot < kSlots; ++slot) refs.refresh[slot] = n == 0 || slot == n;
        if (aom_codec_control(&ctx, AV1E_SET_SVC_REF_FRAME_CONFIG, &refs) != AOM_CODEC_OK) return 1;
        if (aom_codec_encode(&ctx, img, n, 1, n == 0 ? AOM_EFLAG_FORCE_KF : 0) != AOM_CODEC_OK) return 1;
        aom_codec_iter_t iter = nullptr;
        while (const aom_codec_cx_pkt_t* pkt = aom_codec_get_cx_data(&ctx, &iter)) {
            if (pkt->kind != AOM_CODEC_CX_FRAME_PKT) continue;
            const auto size = static_cast<uint32_t>(pkt->data.frame.sz);
            for (int b = 0; b < 4; ++b) out.put(static_cast<char>(size >> (8 * b)));
            out.write(static_cast<const char*>(pkt->data.frame.buf), size);
        }
    }
    aom_img_free(img);
    aom_codec_destroy(&ctx);
    return out.good() ? 0 : 1;
}

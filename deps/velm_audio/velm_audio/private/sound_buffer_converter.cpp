/*
 * Converts blocks of interleaved frames between channel counts and sample depths, passing each
 * sample through an int32_t that holds a 16-bit value. createSoundBufferConverter checks the
 * requested formats, then turns the run-time depths and counts into template arguments, step by
 * step, until one converter class is chosen. That object's convert() runs convert_block, which
 * applies convert_frame to one frame after another. Nothing is carried from one block to the next,
 * so a stream may be cut into blocks at any frame.
 */
#include "velm_audio/velm_audio/private/sound_buffer_converter.h"

#include <cstring>

#include "velmlog/src/lib/log.h"

namespace com::velmora::audio {

namespace {

// Left undefined on purpose: a depth without a specialization below fails to compile. Each
// specialization supplies the sample size, read and write through the 16-bit range, and its own
// silence.
template <int Bits>
struct Sample_Format;

template <>
struct Sample_Format<8> {
    static constexpr int bytes = 1;
    // Unsigned samples with the midpoint at 128: 0 reads as -32768, 128 as 0 and 255 as 32512.
    static int32_t read(const uint8_t* p) { return (static_cast<int32_t>(p[0]) - 128) * 256; }
    // The division truncates toward zero, so -255 to 255 all become 128. The ends stay in the
    // byte: -32768 gives 0 and 32767 gives 255.
    static void write(uint8_t* p, int32_t v) { p[0] = static_cast<uint8_t>(v / 256 + 128); }
    static void silence(uint8_t* p) { p[0] = 128; }
};

template <>
struct Sample_Format<16> {
    static constexpr int bytes = 2;
    static int32_t read(const uint8_t* p)
    {
        int16_t v;
        // memcpy, because a byte pointer into the buffer need not be aligned for int16_t.
        std::memcpy(&v, p, 2);
        return v;
    }
    static void write(uint8_t* p, int32_t v)
    {
        const auto s = static_cast<int16_t>(v);
        std::memcpy(p, &s, 2);
    }
    static void silence(uint8_t* p) { p[0] = p[1] = 0; }
};

template <>
struct Sample_Format<24> {
    static constexpr int bytes = 3;
    // The two most significant bytes; the least significant one is dropped.
    static int32_t read(const uint8_t* p) { return static_cast<int16_t>(p[1] | (p[2] << 8)); }
    // Little-endian with a zero low byte, so the 16-bit value is scaled by 256: -2 is stored as 00
    // FE FF, which is -512 in 24 bits.
    static void write(uint8_t* p, int32_t v)
    {
        p[0] = 0;
        p[1] = static_cast<uint8_t>(v & 0xFF);
        p[2] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
    static void silence(uint8_t* p) { p[0] = p[1] = p[2] = 0; }
};

template <>
struct Sample_Format<32> {
    static constexpr int bytes = 4;
    // Full scale +-1.0 maps to +-32767; louder samples saturate there and NaN is silence, so a float device
    // that overshoots cannot wrap into a loud sample of the opposite sign.
    static int32_t read(const uint8_t* p)
    {
        float f;
        std::memcpy(&f, p, 4);
        const float v = f * 32767.0f;
        // NaN is the one value unequal to itself. It would fail both range tests below and reach
        // the integer cast, which is undefined for it.
        if (!(v == v)) return 0;
        if (v >= 32767.0f) return 32767;
        if (v <= -32767.0f) return -32767;
        return static_cast<int32_t>(v);
    }
    static void write(uint8_t* p, int32_t v)
    {
        const float f = static_cast<float>(v) / 32767.0f;
        std::memcpy(p, &f, 4);
    }
    static void silence(uint8_t* p) { std::memset(p, 0, 4); }
};

// One frame: read the input samples the rule needs into the 16-bit domain, combine, write.
template <int InBits, int OutBits>
inline void convert_frame(const uint8_t* in, uint8_t* out, int ic, int oc)
{
    using I = Sample_Format<InBits>;
    using O = Sample_Format<OutBits>;
    // Equal counts must be tested first: the later branches rely on the counts being different,
    // for example that mono input has at least two output channels to fill.
    if (ic == oc) {
        for (int c = 0; c < ic; ++c) O::write(out + c * O::bytes, I::read(in + c * I::bytes));
    } else if (ic == 1) {
        // Mono goes to the first two channels and the others are silent: 1000 into six channels
        // gives 1000, 1000, 0, 0, 0, 0.
        const int32_t v = I::read(in);
        O::write(out, v);
        O::write(out + O::bytes, v);
        for (int c = 2; c < oc; ++c) O::silence(out + c * O::bytes);
    } else if (oc == 1) {
        // The mono result is the average, truncated toward zero: 1000 and -301 give 699 / 2 = 349.
        // Dividing after summing keeps it within 16 bits.
        int32_t sum = 0;
        for (int c = 0; c < ic; ++c) sum += I::read(in + c * I::bytes);
        O::write(out, sum / ic);
    } else if (ic == 2) {
        O::write(out, I::read(in));
        O::write(out + O::bytes, I::read(in + I::bytes));
        for (int c = 2; c < oc; ++c) O::silence(out + c * O::bytes);
    } else {  // many to stereo: the first two channels, the rest dropped
        // Relies on the factory's channel check, which leaves only oc == 2 here. A pair such as 4
        // in and 6 out would leave output channels three to six unwritten.
        O::write(out, I::read(in));
        O::write(out + O::bytes, I::read(in + I::bytes));
    }
}

template <int IC, int OC, int InBits, int OutBits>
void convert_block(const void* input, void* output, int32_t frames, int ic, int oc)
{
    // A non-zero template count replaces the argument, so the compiler can resolve the branches
    // and loops of convert_frame for it; 0 keeps the run-time count.
    if constexpr (IC != 0) ic = IC;
    if constexpr (OC != 0) oc = OC;
    const auto* in = static_cast<const uint8_t*>(input);
    auto* out = static_cast<uint8_t*>(output);
    // Bytes per frame, for example 6 channels of 24 bits = 18. The output must have room for
    // frames * out_step bytes, and must not overlap the input when its frames are larger, since
    // writes would overtake reads.
    const size_t in_step = static_cast<size_t>(ic) * Sample_Format<InBits>::bytes;
    const size_t out_step = static_cast<size_t>(oc) * Sample_Format<OutBits>::bytes;
    for (int32_t f = 0; f < frames; ++f) convert_frame<InBits, OutBits>(in + f * in_step, out + f * out_step, ic, oc);
}

}  // namespace

// Both channel counts fixed at compile time (1 ... 8).
template <int IC, int OC, int InBits, int OutBits>
class SoundBufferConverter_Spec final : public SoundBufferConverter {
public:
    using SoundBufferConverter::SoundBufferConverter;
    void convert(const void* input, void* output, int32_t frames) const override
    {
        convert_block<IC, OC, InBits, OutBits>(input, output, frames, IC, OC);
    }
};

// A channel count of 0 is read from the object at run time (counts above 8).
template <int IC, int OC, int InBits, int OutBits>
class SoundBufferConverter_Unspec final : public SoundBufferConverter {
public:
    using SoundBufferConverter::SoundBufferConverter;
    void convert(const void* input, void* output, int32_t frames) const override
    {
        // Only a side whose template count is 0 uses the member: with IC 2 and OC 0, the input
        // stays fixed at stereo.
        convert_block<IC, OC, InBits, OutBits>(input, output, frames, in_channels, out_channels);
    }
};

namespace {

using Converter_Ptr = std::unique_ptr<SoundBufferConverter>;

template <template <int, int, int, int> class K, int IC, int OC, int IB, int OB>
Converter_Ptr make(int32_t ic, int32_t oc)
{
    // The constructor takes depth before channels for each side, input first; all four are
    // int32_t, so a swap would compile unnoticed.
    return std::make_unique<K<IC, OC, IB, OB>>(IB, ic, OB, oc);
}

// Mono or stereo in, any count out.
template <int IC, int IB, int OB>
Converter_Ptr make_from_narrow(int32_t ic, int32_t oc)
{
    // Template arguments must be constants, hence one case per count. From 9 channels up, only the
    // output count is left to run time.
    switch (oc) {
    case 1: return make<SoundBufferConverter_Spec, IC, 1, IB, OB>(ic, oc);
    case 2: return make<SoundBufferConverter_Spec, IC, 2, IB, OB>(ic, oc);
    case 3: return make<SoundBufferConverter_Spec, IC, 3, IB, OB>(ic, oc);
    case 4: return make<SoundBufferConverter_Spec, IC, 4, IB, OB>(ic, oc);
    case 5: return make<SoundBufferConverter_Spec, IC, 5, IB, OB>(ic, oc);
    case 6: return make<SoundBufferConverter_Spec, IC, 6, IB, OB>(ic, oc);
    case 7: return make<SoundBufferConverter_Spec, IC, 7, IB, OB>(ic, oc);
    case 8: return make<SoundBufferConverter_Spec, IC, 8, IB, OB>(ic, oc);
    default: return make<SoundBufferConverter_Unspec, IC, 0, IB, OB>(ic, oc);
    }
}

// Three or more in, mono or stereo out.
template <int OC, int IB, int OB>
Converter_Ptr make_to_narrow(int32_t ic, int32_t oc)
{
    // Counts 1 and 2 need no case, as make_for_depths has already sent them to make_from_narrow.
    switch (ic) {
    case 3: return make<SoundBufferConverter_Spec, 3, OC, IB, OB>(ic, oc);
    case 4: return make<SoundBufferConverter_Spec, 4, OC, IB, OB>(ic, oc);
    case 5: return make<SoundBufferConverter_Spec, 5, OC, IB, OB>(ic, oc);
    case 6: return make<SoundBufferConverter_Spec, 6, OC, IB, OB>(ic, oc);
    case 7: return make<SoundBufferConverter_Spec, 7, OC, IB, OB>(ic, oc);
    case 8: return make<SoundBufferConverter_Spec, 8, OC, IB, OB>(ic, oc);
    default: return make<SoundBufferConverter_Unspec, 0, OC, IB, OB>(ic, oc);
    }
}

// Three or more on both sides, the same count (only with a depth change).
template <int IB, int OB>
Converter_Ptr make_same_wide(int32_t ic, int32_t oc)
{
    // The input count alone decides, because the factory admits two wide sides only when they are
    // equal.
    switch (ic) {
    case 3: return make<SoundBufferConverter_Spec, 3, 3, IB, OB>(ic, oc);
    case 4: return make<SoundBufferConverter_Spec, 4, 4, IB, OB>(ic, oc);
    case 5: return make<SoundBufferConverter_Spec, 5, 5, IB, OB>(ic, oc);
    case 6: return make<SoundBufferConverter_Spec, 6, 6, IB, OB>(ic, oc);
    case 7: return make<SoundBufferConverter_Spec, 7, 7, IB, OB>(ic, oc);
    case 8: return make<SoundBufferConverter_Spec, 8, 8, IB, OB>(ic, oc);
    default: return make<SoundBufferConverter_Unspec, 0, 0, IB, OB>(ic, oc);
    }
}

template <int IB, int OB>
Converter_Ptr make_for_depths(int32_t ic, int32_t oc)
{
    // The input side is tested first, so 2 to 1 is handled as narrow input. 6 to 2 goes to
    // make_to_narrow, and 6 to 6 reaches make_same_wide.
    if (ic == 1) return make_from_narrow<1, IB, OB>(ic, oc);
    if (ic == 2) return make_from_narrow<2, IB, OB>(ic, oc);
    if (oc == 1) return make_to_narrow<1, IB, OB>(ic, oc);
    if (oc == 2) return make_to_narrow<2, IB, OB>(ic, oc);
    if constexpr (IB != OB) return make_same_wide<IB, OB>(ic, oc);
    return nullptr;  // unreachable: equal depths need different counts, so one side is mono or stereo
}

// Being [[noreturn]], this needs assertionFailed not to come back; returning would be undefined
// behaviour.
[[noreturn]] void broken(const char* expression, int line)
{
    logging::assertionFailed(expression, __FILE__, line, "", "");
}

// A macro, so that the report carries the failed expression's text and the line of the check
// itself. The do/while makes it a single statement, usable after an unbraced if.
#define VL_CONVERTER_CHECK(expr) \
    do {                         \
        if (!(expr)) broken(#expr, __LINE__); \
    } while (0)

}  // namespace

// Picks the converter for one pair of formats; the caller owns the result, which is never null.
// Arguments that break a rule end in broken() and are not reported by a return value.
std::unique_ptr<SoundBufferConverter> createSoundBufferConverter(int32_t in_bit_depth, int32_t in_channels,
                                                                int32_t out_bit_depth, int32_t out_channels)
{
    VL_CONVERTER_CHECK(in_bit_depth == 16 || out_bit_depth == 16);
    VL_CONVERTER_CHECK(in_bit_depth == 8 || in_bit_depth == 16 || in_bit_depth == 24 || in_bit_depth == 32);
    VL_CONVERTER_CHECK(out_bit_depth == 8 || out_bit_depth == 16 || out_bit_depth == 24 || out_bit_depth == 32);
    // convert_frame has no rule for two different wide counts, so 4 to 6 is refused while 6 to 6
    // passes.
    VL_CONVERTER_CHECK(in_channels == 1 || out_channels == 1 || in_channels == 2 || out_channels == 2 ||
                       in_channels == out_channels);
    VL_CONVERTER_CHECK(in_channels > 0 && out_channels > 0);
    // Identical formats need no conversion, so the caller must handle that case without a
    // converter.
    if (in_bit_depth == out_bit_depth) VL_CONVERTER_CHECK(in_channels != out_channels);

    const int32_t ic = in_channels, oc = out_channels;
    // Joins the two depths into one decimal key: 16 to 8 is 1608 and 8 to 16 is 816. Depths below
    // 100 cannot collide.
    switch (in_bit_depth * 100 + out_bit_depth) {
    case 1616: return make_for_depths<16, 16>(ic, oc);
    case 1608: return make_for_depths<16, 8>(ic, oc);
    case 1624: return make_for_depths<16, 24>(ic, oc);
    case 1632: return make_for_depths<16, 32>(ic, oc);
    case 816: return make_for_depths<8, 16>(ic, oc);
    case 2416: return make_for_depths<24, 16>(ic, oc);
    // Only 3216 is left: the checks above admit seven depth pairs and six have their own case. A
    // newly admitted depth needs a case, or it would be read as float.
    default: return make_for_depths<32, 16>(ic, oc);
    }
}

}  // namespace com::velmora::audio

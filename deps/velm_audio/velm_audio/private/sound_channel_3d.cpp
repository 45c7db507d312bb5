#include "velm_audio/velm_audio/private/sound_channel_3d.h"

#include <algorithm>
#include <cmath>

#include "velm_audio/velm_audio_common/speaker_channel_info.h"

namespace com::velmora::audio {

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;

// Distance attenuation: full gain up to 0.09, silence beyond 20.09, a 1 dB-per-unit curve between them.
float distance_gain(float distance, float factor)
{
    const float v = distance * factor;
    if (static_cast<double>(v) <= 0.09) return 1.0f;
    if (static_cast<double>(v) > 20.09) return 0.0f;
    return std::max(0.01f, std::sqrt(std::pow(10.0f, -0.1f * v)) / 0.98969185f);
}

// The angle of the listener's direction (a, b) against the sign of the reference axis left by the previous
// turn; 0 when (a, b) is the zero vector.
float turn_angle(float reference, float a, float b)
{
    const float m = std::fabs(reference);
    const float k = m != 0.0f ? reference / m : 0.0f;
    const float n = std::sqrt(a * a + b * b);
    if (n == 0.0f) return 0.0f;
    return std::atan2(a / n, b / n) - std::atan2(0.0f, k);
}

}  // namespace

void Sound_Channel_3D::set_position(float x, float y, float z)
{
    if (x == m_position.x && y == m_position.y && z == m_position.z) return;
    m_position = {x, y, z};
}

void Sound_Channel_3D::render(const int16_t* mono, int16_t* output, int32_t frames, const SoundRender3DInfo& L,
                              const SpeakerChannelInfo& layout)
{
    // 1. The source in the listener's frame: undo the listener's yaw, pitch and roll.
    float x = m_position.x - L.position.x;
    float y = m_position.y - L.position.y;
    float z = m_position.z - L.position.z;
    const Vector_3D& F = L.forward_vector;
    const Vector_3D& U = L.up_vector;

    Vector_3D R{0.0f, 0.0f, 1.0f};
    const float h = std::sqrt(F.x * F.x + F.z * F.z);
    if (h != 0.0f) {
        const float theta = std::atan2(F.z / h, F.x / h) - kHalfPi;
        if (theta != 0.0f) {
            const float s = std::sin(theta), c = std::cos(theta);
            const float nx = x * c + z * s, nz = z * c - x * s;
            x = nx;
            z = nz;
            R = {s, 0.0f, c};
        }
    }

    Vector_3D Q{0.0f, 1.0f, 0.0f};
    const float phi = turn_angle(R.z, F.y, F.z);
    if (phi != 0.0f) {
        const float s = std::sin(phi), c = std::cos(phi);
        const float ny = y * c - z * s, nz = y * s + z * c;
        y = ny;
        z = nz;
        Q = {0.0f, c, s};
    }

    const float psi = turn_angle(Q.y, U.x, U.y);
    if (psi != 0.0f) {
        const float s = std::sin(psi), c = std::cos(psi);
        const float nx = x * c + y * s, ny = y * c - x * s;
        x = nx;
        y = ny;
    }

    // 2. Distance gain.
    const float d2 = x * x + y * y + z * z;
    const float d = std::sqrt(d2);
    float g = 1.0f;
    if (d2 != 0.0f) {
        g = distance_gain(d, L.distance_factor);
        if (m_attenuation_callback) m_attenuation_callback(g, d);
    }

    // 3. and 4. Direction weights, shared so that all speakers together carry 2 x g.
    const auto& positions = layout.positions();
    const auto& speakers = layout.channels();
    const size_t N = positions.size();
    std::vector<float>& gains = m_gains;
    gains.assign(N, 0.0f);
    float sum = 0.0f;
    for (size_t i = 0; i < N; ++i) {
        if (speakers[i] == SPEAKER_LOW_FREQUENCY) continue;
        float w = 1.0f;
        if (d2 != 0.0f) {
            const Speaker_Position& p = positions[i];
            const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
            if (len == 0.0f) {
                w = 0.0f;  // a speaker without a place has no direction to weight
            } else {
                const float c = (p.x / len) * (x / d) + (p.y / len) * (y / d) + (p.z / len) * (z / d);
                const float a = std::acos(std::clamp(c, -1.0f, 1.0f));
                w = std::pow((kPi - a) / kPi, layout.panning_exponent());
            }
        }
        gains[i] = w;
        sum += w;
    }
    for (size_t i = 0; i < N; ++i) {
        if (speakers[i] == SPEAKER_LOW_FREQUENCY) continue;
        gains[i] = sum != 0.0f ? gains[i] / (sum * 0.5f) * g : 0.0f;
    }

    // 5. A new layout fades in from silence.
    if (m_previous_gains.size() != N) m_previous_gains.assign(N, 0.0f);

    // 6. Glide each speaker from its previous gain to the new one over the block.
    for (size_t i = 0; i < N; ++i) {
        const float w = m_previous_gains[i];
        const float b = gains[i];
        const float increment = w == b ? 0.0f : (b - w) / static_cast<float>(frames);
        float gain = w == b ? b : w;
        for (int32_t f = 0; f < frames; ++f) {
            float v = static_cast<float>(mono[f]) * gain + 0.5f;
            v = std::clamp(v, -32768.0f, 32767.0f);
            output[static_cast<size_t>(f) * N + i] = static_cast<int16_t>(v);
            gain += increment;
        }
    }

    // 7.
    m_previous_gains.swap(gains);
}

}  // namespace com::velmora::audio

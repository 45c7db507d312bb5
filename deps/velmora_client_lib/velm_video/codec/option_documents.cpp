#include "velmora_client_lib/velm_video/codec/option_documents.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

#include "velmlog/src/lib/log.h"

namespace com::velmora::video::codec {

namespace {

bool excluded(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

const char* text_or_empty(const char* text) { return text ? text : ""; }

// The JSON kind of an option, or nothing for kinds a document does not express.
const char* entry_type(AVOptionType type)
{
    switch (type) {
    case AV_OPT_TYPE_FLAGS:
    case AV_OPT_TYPE_INT:
    case AV_OPT_TYPE_INT64:
        return "int";
    case AV_OPT_TYPE_DOUBLE:
    case AV_OPT_TYPE_FLOAT:
    case AV_OPT_TYPE_RATIONAL:
        return "float";
    case AV_OPT_TYPE_BOOL:
        return "bool";
    default:
        return nullptr;
    }
}

void log_refusal(int result, const char* name)
{
    if (result < 0)
        logging::logMessage(std::string("Option refused: ") + name + " (" + std::to_string(result) + ")",
                            logging::LogLevel_DEBUG, "", 0);
}

}  // namespace

nlohmann::json describe_private_options(void* object, const std::vector<std::string>& excluded_names)
{
    auto result = nlohmann::json::object();
    std::map<std::string, nlohmann::json> constants;  // unit name -> array of constant objects
    if (!object) return result;
    for (const AVOption* option = av_opt_next(object, nullptr); option; option = av_opt_next(object, option)) {
        if (excluded(excluded_names, option->name)) continue;
        const std::string unit = text_or_empty(option->unit);
        if (option->type == AV_OPT_TYPE_CONST) {
            if (!unit.empty())
                constants[unit].push_back({{"name", option->name},
                                           {"help", text_or_empty(option->help)},
                                           {"value", option->default_val.i64}});
            continue;
        }
        const char* type = entry_type(option->type);
        if (!type) continue;
        nlohmann::json entry = nlohmann::json::object();
        if (!unit.empty()) entry["unit"] = unit;
        entry["help"] = text_or_empty(option->help);
        entry["type"] = type;
        const std::string kind = type;
        if (kind == "int") {
            entry["value"] = entry["defaultValue"] = option->default_val.i64;
        } else if (kind == "float") {
            entry["value"] = entry["defaultValue"] = option->default_val.dbl;
        } else {
            entry["value"] = entry["defaultValue"] = option->default_val.i64 != 0;
        }
        if (kind != "bool") {
            entry["min"] = option->min;
            entry["max"] = option->max;
        }
        result[option->name] = std::move(entry);
    }
    for (auto& [name, entry] : result.items()) {
        if (!entry.contains("unit")) continue;
        const auto found = constants.find(entry["unit"].get<std::string>());
        if (found == constants.end()) continue;
        const std::string kind = entry["type"].get<std::string>();
        // The unit's array itself is converted, so a later entry of the same unit sees converted constants.
        for (auto& constant : found->second) {
            if (kind == "bool") {
                const bool on = constant["value"].is_boolean() ? constant["value"].get<bool>()
                                                               : constant["value"].get<double>() != 0;
                constant["value"] = constant["defaultValue"] = on;
            } else if (kind == "float") {
                const double value = constant["value"].get<double>();
                constant["value"] = constant["defaultValue"] = value;
            }
        }
        entry["constValues"] = found->second;
    }
    return result;
}

void update_option_values(nlohmann::json& document, const nlohmann::json& values,
                          const std::vector<std::string>& excluded_names, bool update_defaults)
{
    if (!document.is_object()) return;
    for (auto& [name, entry] : document.items()) {
        if (!entry.is_object() || excluded(excluded_names, name.c_str())) continue;
        const auto given = values.is_object() ? values.find(name) : values.end();
        if (values.is_object() && given != values.end() && entry.contains("value") &&
            std::string(given->type_name()) == entry["value"].type_name()) {
            entry["value"] = *given;
            if (update_defaults) entry["defaultValue"] = *given;
        } else if (entry.contains("defaultValue")) {
            entry["value"] = entry["defaultValue"];
        }
    }
}

namespace {
// `d` in int64_t, toward zero, the ends for what lies beyond (NaN gives 0).
int64_t int64_of(double d)
{
    // 2^63 is a double; INT64_MAX is not, and would round up to it.
    constexpr double kTop = 9223372036854775808.0;
    if (std::isnan(d)) return 0;
    if (d >= kTop) return INT64_MAX;
    if (d <= -kTop) return INT64_MIN;
    return static_cast<int64_t>(d);
}
}  // namespace

void apply_option_document(void* object, const nlohmann::json& document)
{
    if (!object || !document.is_object()) return;
    for (const auto& [name, entry] : document.items()) {
        if (!entry.is_object() || !entry.contains("value")) continue;
        const auto& v = entry["value"];
        const char* n = name.c_str();
        const AVOption* option = av_opt_find(object, n, nullptr, 0, AV_OPT_SEARCH_CHILDREN);
        if (!option) continue;
        int result = 0;
        switch (option->type) {
        case AV_OPT_TYPE_FLAGS:
        case AV_OPT_TYPE_INT:
        case AV_OPT_TYPE_INT64: {
            if (!v.is_number()) continue;
            // The range is kept as doubles, where INT64_MAX reads as 2^63, beyond int64_t: each bound, and a
            // float value, is clamped while still a double, for a value beyond int64_t has no conversion.
            // An int option's range may name the ends of int64_t too (librav1e's tile counts do), which the
            // option's own field cannot hold: FFmpeg stores what does not fit cut to 32 bits (INT64_MAX as -1).
            const bool narrow = option->type != AV_OPT_TYPE_INT64;
            const int64_t lo = std::max(int64_of(option->min), narrow ? int64_t{INT32_MIN} : INT64_MIN);
            const int64_t hi = std::min(int64_of(option->max), narrow ? int64_t{INT32_MAX} : INT64_MAX);
            int64_t i = 0;
            if (v.is_number_float()) {
                const double d = v.get<double>();
                i = std::isnan(d) ? lo : int64_of(d);
            } else if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
                i = hi;
            } else {
                i = v.get<int64_t>();
            }
            result = av_opt_set_int(object, n, i < lo ? lo : (i < hi ? i : hi), AV_OPT_SEARCH_CHILDREN);
            break;
        }
        case AV_OPT_TYPE_DOUBLE:
        case AV_OPT_TYPE_FLOAT:
        case AV_OPT_TYPE_RATIONAL: {
            if (!v.is_number()) continue;
            const double d = v.get<double>();
            result = av_opt_set_double(object, n, d < option->min ? option->min : (d > option->max ? option->max : d),
                                       AV_OPT_SEARCH_CHILDREN);
            break;
        }
        case AV_OPT_TYPE_STRING:
            if (!v.is_string()) continue;
            result = av_opt_set(object, n, v.get<std::string>().c_str(), AV_OPT_SEARCH_CHILDREN);
            break;
        case AV_OPT_TYPE_IMAGE_SIZE:
            if (!v.is_object() || !v.value("width", nlohmann::json()).is_number_integer() ||
                !v.value("height", nlohmann::json()).is_number_integer())
                continue;
            result = av_opt_set_image_size(object, n, v["width"].get<int>(), v["height"].get<int>(),
                                           AV_OPT_SEARCH_CHILDREN);
            break;
        case AV_OPT_TYPE_PIXEL_FMT:
            if (!v.is_string()) continue;
            result = av_opt_set_pixel_fmt(object, n, av_get_pix_fmt(v.get<std::string>().c_str()),
                                          AV_OPT_SEARCH_CHILDREN);
            break;
        case AV_OPT_TYPE_SAMPLE_FMT:
            if (!v.is_string()) continue;
            result = av_opt_set_sample_fmt(object, n, av_get_sample_fmt(v.get<std::string>().c_str()),
                                           AV_OPT_SEARCH_CHILDREN);
            break;
        case AV_OPT_TYPE_VIDEO_RATE:
            if (!v.is_number()) continue;
            result = av_opt_set_video_rate(object, n, av_d2q(v.get<double>(), 2147483647), AV_OPT_SEARCH_CHILDREN);
            break;
        case AV_OPT_TYPE_DURATION:
            // A duration has no range to keep to: it is set as given.
            if (!v.is_number()) continue;
            result = av_opt_set_double(object, n, v.get<double>(), AV_OPT_SEARCH_CHILDREN);
            break;
        case AV_OPT_TYPE_BOOL:
            if (!v.is_boolean()) continue;
            result = av_opt_set_int(object, n, v.get<bool>() ? 1 : 0, AV_OPT_SEARCH_CHILDREN);
            break;
        default:
            continue;
        }
        log_refusal(result, n);
    }
}

}  // namespace com::velmora::video::codec

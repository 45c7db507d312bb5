#include "renderer/video_frames_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace com::velmora::client::ui {
namespace {

constexpr const char* kFunctions[][2] = {
    {"subscribe", "VLFrames.subscribe"}, {"unsubscribe", "VLFrames.unsubscribe"},
    {"frame", "VLFrames.frame"}, {"drawn", "VLFrames.drawn"},
};
// Session ids the page can name exactly.
constexpr double kLargestId = 9007199254740991.0;

// The session a call names: one whole number from 1 up.
bool session_of(const cef::JS_Value_List& arguments, uint64_t& session) {
  if (arguments.size() != 1 || !arguments[0] || !arguments[0]->is_double()) return false;
  const double value = arguments[0]->get_double_value();
  if (!(value >= 1 && value <= kLargestId) || std::floor(value) != value) return false;
  session = static_cast<uint64_t>(value);
  return true;
}

// The first `bytes` of the mapping (all of it by default).
cef::Ref_Ptr<cef::JS_Value> buffer_of(const std::shared_ptr<const mojo_lite::Read_Mapping>& mapping,
                                      size_t bytes = SIZE_MAX) {
  return cef::JS_Value::create_array_buffer(mapping->data(), std::min(bytes, mapping->size()), mapping);
}

}  // namespace

void VideoFramesRenderer::onChannel(int descriptor) {
  m_reader = std::make_unique<Frame_Reader>(mojo_lite::Scoped_Fd(descriptor));
}

void VideoFramesRenderer::install(cef::Ref_Ptr<cef::Frame> frame, cef::Ref_Ptr<cef::JS_Context> context) {
  auto global = context ? context->global() : nullptr;
  if (!global || !frame || !frame->is_main()) return;
  auto object = cef::JS_Value::create_object();
  if (!object) return;
  for (const auto& [property, name] : kFunctions) {
    object->set_value(property, cef::JS_Value::create_function(name, this), cef::JS_Property_Read_Only);
  }
  global->set_value(kObject, object, cef::JS_Property_Read_Only);
}

bool VideoFramesRenderer::execute(const std::string& name, cef::Ref_Ptr<cef::JS_Value>,
                                  const cef::JS_Value_List& arguments, cef::Ref_Ptr<cef::JS_Value>& result,
                                  std::string& exception) {
  bool known = false;
  for (const auto& entry : kFunctions) known |= name == entry[1];
  if (!known) return false;
  uint64_t session = 0;
  if (!session_of(arguments, session)) {
    exception = name + " takes one session id";
    return true;
  }
  if (name == "VLFrames.subscribe") {
    m_pairHanded.erase(session);
    result = cef::JS_Value::create_bool(m_reader && m_reader->subscribe(session));
  } else if (name == "VLFrames.unsubscribe") {
    m_pairHanded.erase(session);
    if (m_reader) m_reader->unsubscribe(session);
  } else if (name == "VLFrames.drawn") {
    if (m_reader) m_reader->drawn(session);
  } else {
    // Reading happens as the page asks for pictures: a browser end that has gone leaves no frames.
    if (m_reader && !m_reader->read_pending()) m_reader.reset();
    const auto view = m_reader ? m_reader->newest(session) : std::nullopt;
    if (!view) {
      result = cef::JS_Value::create_null();
      return true;
    }
    size_t first_bytes = SIZE_MAX, second_bytes = SIZE_MAX;
    if (view->second && view->pair_newest) {
      // Copying a pair whose frame the page has drawn already would cost two whole pictures a page tick.
      const auto handed = m_pairHanded.find(session);
      if (handed != m_pairHanded.end() && handed->second == view->pair_newest->frame_number) {
        result = cef::JS_Value::create_null();
        return true;
      }
      m_pairHanded[session] = view->pair_newest->frame_number;
      // Of the other block the page reads its header alone.
      if (view->pair_newest->block == 0)
        second_bytes = view->pair_newest->other_header;
      else
        first_bytes = view->pair_newest->other_header;
    }
    auto out = cef::JS_Value::create_object();
    auto block = buffer_of(view->block, first_bytes);
    if (!out || !block) {
      result = cef::JS_Value::create_null();
      return true;
    }
    out->set_value("block", block, cef::JS_Property_None);
    if (view->second) out->set_value("second", buffer_of(view->second, second_bytes), cef::JS_Property_None);
    result = out;
  }
  return true;
}

}  // namespace com::velmora::client::ui

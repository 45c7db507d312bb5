// The page's view of stream frames in the web process: `vlclient_frames` on main frames, over the video session
// channel's reader. subscribe(session) and unsubscribe(session) follow the streams the page shows;
// frame(session) gives the newest frame as ArrayBuffers with the bytes of the browser's read-only mapping (a
// pooled block as `block`, a front/back pair as `block` and `second`), or null; drawn(session) hands a pooled
// frame back. The engine takes each buffer as its own copy, so of a pair only the block with the newest frame is
// copied whole (the other as its header alone), and a pair whose newest frame was handed out already since the
// session's subscription gives null.
// The page must only read the buffers: the memory is mapped read-only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "cef/renderer.h"
#include "renderer/frames/frame_reader.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

class VideoFramesRenderer : public cef::JS_Handler {
 public:
  static constexpr char kObject[] = "vlclient_frames";
  // The name of the descriptor the browser hands over: the renderer's end of the channel.
  static constexpr char kChannelDescriptor[] = "1";

  // The channel's pipe end (a later one replaces the earlier).
  void onChannel(int descriptor);
  void install(cef::Ref_Ptr<cef::Frame> frame, cef::Ref_Ptr<cef::JS_Context> context);

  bool execute(const std::string& name, cef::Ref_Ptr<cef::JS_Value> receiver, const cef::JS_Value_List& arguments,
               cef::Ref_Ptr<cef::JS_Value>& result, std::string& exception) override;

 private:
  std::unique_ptr<Frame_Reader> m_reader;
  // Per subscribed session: the frame number of the pair's frame handed out last.
  std::map<uint64_t, uint16_t> m_pairHanded;
};

}  // namespace com::velmora::client::ui

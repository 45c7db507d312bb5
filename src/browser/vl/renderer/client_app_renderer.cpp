#include "renderer/client_app_renderer.h"

#include "cef/process_message.h"

namespace com::velmora::client::ui {

void ClientAppRenderer::on_context_created(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                                           cef::Ref_Ptr<cef::JS_Context> context) {
  auto global = context ? context->global() : nullptr;
  if (!global) return;
  for (const auto& [property, message] : kWindowFunctions) {
    global->set_value(property, cef::JS_Value::create_function(message, this), cef::JS_Property_Read_Only);
  }
  global->set_value("os", cef::JS_Value::create_string(kPlatformName), cef::JS_Property_Read_Only);
  m_api->installApi(browser, frame, context);
  m_frames->install(frame, context);
  // A new page (a reload among them) has no channel yet: the browser hands over a new one.
  if (frame && frame->is_main()) frame->send_process_message(cef::Process_Id::Browser, cef::Process_Message::create(kRendererReady));
}

void ClientAppRenderer::on_descriptor_received(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                                               const std::string& name, int descriptor) {
  if (name == VideoFramesRenderer::kChannelDescriptor && descriptor >= 0) {
    m_frames->onChannel(descriptor);
    return;
  }
  cef::Render_Process_Handler::on_descriptor_received(browser, frame, name, descriptor);
}

bool ClientAppRenderer::execute(const std::string& name, cef::Ref_Ptr<cef::JS_Value> receiver,
                                const cef::JS_Value_List& arguments, cef::Ref_Ptr<cef::JS_Value>& result,
                                std::string& exception) {
  bool known = false;
  for (const auto& entry : kWindowFunctions) known |= name == entry[1];
  if (!known) return false;
  auto context = cef::JS_Context::current_context();
  auto frame = context ? context->frame() : nullptr;
  if (!frame) return true;
  auto message = cef::Process_Message::create(name);
  auto list = message->argument_list();
  list->set_size(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] && arguments[i]->is_string()) list->set_string(i, arguments[i]->get_string_value());
  }
  frame->send_process_message(cef::Process_Id::Browser, message);
  return true;
}

}  // namespace com::velmora::client::ui

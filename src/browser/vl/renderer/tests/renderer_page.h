// One page of the fake engine with the client's renderer application in it, for the tests of this folder:
// the engine, the application and a browser on a plain page, ended again (browser closed, engine shut down).
#pragma once

#include <gtest/gtest.h>

#include "cef/fake/fake_engine.h"
#include "renderer/client_app_renderer.h"

namespace com::velmora::client::ui::test {

namespace fake = com::velmora::cef::fake;

class Renderer_Page {
 public:
  explicit Renderer_Page(cef::Ref_Ptr<cef::Client> client = cef::make_ref<cef::Client>()) {
    engine = fake::Fake_Engine::install();
    cef::set_renderer_app_factory([]() -> cef::Ref_Ptr<cef::App> { return cef::make_ref<ClientAppRenderer>(); });
    started = cef::initialize(cef::Main_Args({"velmora"}), cef::Settings(), cef::make_ref<ClientAppBase>()) ==
              cef::Init_Result::Started;
    engine->script_response("http://page.test/", {200, "text/html", {}, {"<html></html>"}});
    view = cef::Browser_View::create(client, "http://page.test/", cef::Browser_Settings(), nullptr, nullptr);
    started = started && fake::Fake_Engine::run_until([&] { return engine->contexts_created() > 0; });
  }
  ~Renderer_Page() {
    if (view) view->browser()->host()->close_browser(true);
    fake::Fake_Engine::run_until([&] { return engine->browsers().empty(); });
    cef::shutdown();
    cef::set_renderer_app_factory(nullptr);
    cef::set_engine(nullptr);
  }
  Renderer_Page(const Renderer_Page&) = delete;
  Renderer_Page& operator=(const Renderer_Page&) = delete;

  cef::Ref_Ptr<cef::Frame> main_frame() const { return view->browser()->main_frame(); }

  std::shared_ptr<fake::Fake_Engine> engine;
  cef::Ref_Ptr<cef::Browser_View> view;
  bool started = false;   // the page has its script context
};

}  // namespace com::velmora::client::ui::test

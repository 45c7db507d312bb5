/*
 * Wraps the cef layer's UI message loop and keeps the current wrapper in an atomic pointer, so
 * that code on another thread can find it and post work to the UI thread.
 */
#include "shell/main_message_loop.h"

#include <atomic>

#include "cef/tasks.h"
#include "shell/main_context.h"

namespace com::velmora::client::ui {
namespace {

std::atomic<MainMessageLoop*> g_loop{nullptr};

}  // namespace

MainMessageLoop::MainMessageLoop() { g_loop.store(this); }

MainMessageLoop::~MainMessageLoop() {
  MainMessageLoop* self = this;
  // Clears the pointer only while it still names this object, so a loop registered later stays
  // reachable.
  g_loop.compare_exchange_strong(self, nullptr);
}

MainMessageLoop* MainMessageLoop::Get() { return g_loop.load(); }

int MainMessageLoop::Run() {
  cef::run_message_loop();
  return 0;
}

void MainMessageLoop::Quit() {
  if (MainContext* context = MainContext::Get()) context->BeforeQuit();
  cef::quit_message_loop();
}

void MainMessageLoop::PostTask(cef::Once_Closure task) { cef::post_task(cef::Thread_Id::UI, std::move(task)); }

bool MainMessageLoop::RunsTasksOnCurrentThread() const { return cef::currently_on(cef::Thread_Id::UI); }

}  // namespace com::velmora::client::ui

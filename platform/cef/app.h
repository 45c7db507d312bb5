// The application object that each process hands to the layer: its hooks on the command line, on the
// custom schemes, on a relaunch of the running instance and, in renderers, its render-process handler.
#pragma once

#include <string>

#include "cef/command_line.h"
#include "cef/renderer.h"
#include "cef/schemes.h"

namespace com::velmora::cef {

class App : public virtual Ref_Counted {
public:
    // The command line the layer is about to use (process_type "" in the browser process); the hook may
    // append switches. It becomes Command_Line::global().
    virtual void on_before_command_line_processing(const std::string& process_type, Ref_Ptr<Command_Line> command_line) {}
    // Declares the application's custom schemes; called in every process, early, before any URL is parsed.
    virtual void on_register_custom_schemes(Scheme_Registrar& registrar) {}
    // Another start of the program found this instance running and handed over (UI thread). True when the
    // application dealt with it; false lets the engine open a default window.
    virtual bool on_already_running_app_relaunch(Ref_Ptr<Command_Line> command_line,
                                                 const std::string& current_directory) {
        return false;
    }
    // The renderer's hooks; empty in processes without script.
    virtual Ref_Ptr<Render_Process_Handler> get_render_process_handler() { return nullptr; }
};

}  // namespace com::velmora::cef

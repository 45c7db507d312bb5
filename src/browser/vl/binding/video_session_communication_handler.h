// Carries media streams to the renderers: one pipe per browser, whose renderer end is handed to the browser's
// main frame once its renderer announced itself. VideoSessionSubscriberManagerImpl is the program's.
#pragma once

namespace com::velmora::client::ui {

class VideoSessionCommunicationHandler {
 public:
  virtual ~VideoSessionCommunicationHandler() = default;
  // The renderer's end of a new pipe for the browser (the caller owns the descriptor), or -1 when the browser
  // has a pipe already or none can be made.
  virtual int openPipeForBrowser(int browserId) = 0;
  // Drops the browser's pipe; nothing when it has none.
  virtual void closePipeForBrowser(int browserId) = 0;
};

}  // namespace com::velmora::client::ui

// The two sides of a connection's sound as the binding and the page number them: the keys of setAudio's
// settings and of its answer, and the order of the sound modes the page is sent.
#pragma once

namespace com::velmora::client::ui {

enum SoundSide : int { kPlaybackSide = 0, kCaptureSide = 1 };

}  // namespace com::velmora::client::ui

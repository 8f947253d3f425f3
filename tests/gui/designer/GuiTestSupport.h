// Event-loop helpers of the window tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <wx/app.h>

// Runs the event loop until done() holds or about two seconds pass.
inline bool PumpUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 200; ++i) {
    wxTheApp->Yield(true);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

inline void Pump(int rounds = 10) {
  for (int i = 0; i < rounds; ++i) {
    wxTheApp->Yield(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
